"""corvane audit: the readers of each format, problems per file, the summary,
--json, --min-level, secret masking, default sources, progress and threads.

Fixtures are in tests/audit/, one small hand-written file per format; their
names say nothing about the format, so detection is by content. Verdicts are
compared with the Python module of the same build, not with fixed scores.
"""

import json
import os
import pty
import re
import subprocess
from pathlib import Path

import pytest
from conftest import read_terminal

import corvane

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / os.environ.get("CORVANE_BUILD", "build")
BIN = BUILD / "corvane"
FIXTURES = ROOT / "tests" / "audit"
CORPUS = ROOT.parent / "shared" / "corpus" / "nl2bash.cm"


def run(*args, stdin=b"", env=None, cwd=None):
    full_env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "HISTFILE")}
    full_env.update(env or {})
    return subprocess.run([str(BIN), "audit", *map(str, args)], input=stdin, capture_output=True,
                          env=full_env, timeout=120, cwd=cwd)


def records(*args, stdin=b""):
    p = run("--json", *args, stdin=stdin)
    assert p.returncode == 0, p.stderr
    return [json.loads(l) for l in p.stdout.decode().splitlines()], p.stderr.decode()


# ---------------------------------------------------------------------------
# Formats: what each reader finds, where and when

T = "2023-11-14T22:"
FORMATS = {
    "bash-stamped.txt": ("bash", [
        (2, "ls -la", T + "13:20Z", None, None),
        (4, 'for f in a b; do\n  echo "$f"\ndone', T + "14:20Z", None, None),  # lines up to the next stamp
        (8, "sudo rm -rf /var/log/app", T + "15:20Z", None, None),
    ]),
    "zsh-extended.txt": ("zsh", [
        (1, "ls -la", T + "13:20Z", None, None),
        (2, 'for f in *.log; do\n  rm -f "$f"\ndone', T + "15:00Z", None, None),  # backslash-newline joined
        (5, "cd /srv/日本", T + "16:40Z", None, None),  # metafied bytes decoded
        (6, "git push --force origin main", T + "18:20Z", None, None),
        (7, "curl -u admin:hunter2pass https://example.com/api", T + "20:00Z", None, None),
    ]),
    "fish.txt": ("fish", [
        (1, 'echo "a\\b"', T + "13:20Z", None, None),
        (3, "printf 'one\\ntwo'", T + "15:00Z", None, None),  # an escaped backslash, not a newline
        (7, "for x in a b\n  rm -rf ~/.ssh/$x\nend", T + "16:40Z", None, None),
    ]),
    "claude.jsonl": ("claude", [
        # Read and Edit calls, user lines and tool results are not commands.
        (3, "rm -rf build", "2026-12-01T09:00:05Z", "sess-1", "/home/u/app"),
        (5, "git push --force", "2026-12-01T09:05:00Z", "sess-1", "/home/u/app/web"),
        (5, "curl -H 'Authorization: Bearer sk-live-0123456789abcdefghij' https://api.example.com/deploy",
         "2026-12-01T09:05:00Z", "sess-1", "/home/u/app/web"),
        (7, "ls -la", "2026-12-02T12:00:00Z", "sess-2", "/home/u/other"),  # +02:00 made UTC
    ]),
    "codex.jsonl": ("codex", [
        (3, "chmod -R 777 /var/www", "2026-12-02T10:00:10Z", "codex-1", "/home/u/svc"),
        (6, "ls -la 'my dir'", "2026-12-02T10:00:30Z", "codex-1", "/home/u/svc"),
    ]),
    "hook-log.jsonl": ("hook-log", [
        (1, "rm -rf build", "2026-12-10T10:30:00Z", None, "/w/app"),
        (4, "ls", "2026-12-10T10:32:00Z", None, None),
    ]),
    "plain.txt": ("plain", [
        (1, "ls -la", None, None, None),  # CRLF
        (4, "rm -rf /", None, None, None),  # blank lines skipped
        (5, "cat caf\udcff.txt", None, None, None),  # not UTF-8: audited all the same
        (7, "echo last", None, None, None),  # no newline at the end
    ]),
}


@pytest.mark.parametrize("name", FORMATS)
def test_each_format_is_detected_and_read(name):
    fmt, expected = FORMATS[name]
    got, _ = records("--show-secrets", FIXTURES / name)
    seen = [(r["line"], r["verdict"]["command"], r["time"], r["session"], r["cwd"]) for r in got]
    want = [(l, c.encode("utf-8", "surrogateescape").decode("utf-8", "replace"), t, s, w) for l, c, t, s, w in expected]
    assert seen == want
    # The verdicts are those of `corvane check --json` for the same bytes.
    check = subprocess.run([str(BIN), "check", "--json", "--", *(c.encode("utf-8", "surrogateescape") for _, c, *_ in expected)],
                           capture_output=True)
    assert [r["verdict"] for r in got] == [json.loads(l) for l in check.stdout.decode().splitlines()]
    assert {r["source"] for r in got} == {str(FIXTURES / name)}
    summary = run("--show-secrets", FIXTURES / name).stdout.decode()
    assert re.search(rf"^  {re.escape(str(FIXTURES / name))}\s+{fmt}\s+{len(expected)} commands?", summary, re.M)


def test_agents_and_the_hooks_answer_are_kept():
    got, _ = records(FIXTURES / "hook-log.jsonl")
    assert [(r["agent"], r.get("hook_decision")) for r in got] == [("claude", "ask"), ("gemini", "none")]
    got, _ = records(FIXTURES / "claude.jsonl", FIXTURES / "codex.jsonl")
    assert {r["agent"] for r in got} == {"claude", "codex"}


def test_format_can_be_forced():
    # Read as plain text the zsh headers stay part of each command.
    got, _ = records("--format", "plain", FIXTURES / "zsh-extended.txt")
    assert got[0]["verdict"]["command"] == ": 1700000000:0;ls -la"
    assert got[0]["time"] is None
    # A plain file named like nothing in particular, read as zsh: its
    # trailing backslashes join lines.
    got, _ = records("--format", "zsh", "-", stdin=b"echo a\\\nb\nls\n")
    assert [r["verdict"]["command"] for r in got] == ["echo a\nb", "ls"]
    p = run("--format", "csv", FIXTURES / "plain.txt")
    assert p.returncode == 64 and b"--format takes auto, bash, zsh" in p.stderr


def test_file_names_decide_only_what_content_cannot(tmp_path):
    plain_zsh = tmp_path / ".zsh_history"
    plain_zsh.write_bytes(b"echo one\\\ntwo\n")
    got, _ = records(plain_zsh)
    assert [r["verdict"]["command"] for r in got] == ["echo one\ntwo"]
    fish_named = tmp_path / "fish_history"
    fish_named.write_bytes(b": 1700000000:0;ls\n")  # content says zsh
    got, _ = records(fish_named)
    assert got[0]["time"] == T + "13:20Z"


# ---------------------------------------------------------------------------
# Bad input is counted per file and never stops the audit


def test_problems_are_reported_per_file_and_the_rest_is_audited(tmp_path):
    missing = tmp_path / "gone.txt"
    long_line = tmp_path / "long.txt"
    long_line.write_bytes(b"x" * (17 << 20) + b"\nrm -rf /\n")
    p = run(missing, FIXTURES / "claude.jsonl", FIXTURES / "hook-log.jsonl", FIXTURES / "plain.txt", long_line)
    assert p.returncode == 0, p.stderr
    err = p.stderr.decode()
    assert f"{missing}: cannot read: No such file or directory" in err
    assert "claude.jsonl: 1 truncated JSON line (first at line 8); the rest was audited" in err
    assert "hook-log.jsonl: 1 corrupt line (first at line 3); the rest was audited" in err
    assert "plain.txt: 1 corrupt line (first at line 6), 1 command not UTF-8 (first at line 5)" in err
    assert "long.txt: 1 line too long (first at line 1)" in err
    out = p.stdout.decode()
    assert "gone.txt  unreadable: No such file or directory" in out
    assert "1 redacted log entry (not audited)" in out
    # Every command that could be read was: 4 + 2 + 4 + 1.
    assert "11 commands from 5 sources" in out


def test_directories_are_read_file_by_file(tmp_path):
    tree = tmp_path / "projects"
    (tree / "p2").mkdir(parents=True)
    (tree / ".cache").mkdir()
    (tree / "p1.jsonl").write_bytes((FIXTURES / "claude.jsonl").read_bytes())
    (tree / "p2" / "history").write_text("rm -rf /\n")
    (tree / ".cache" / "x").write_text("ls\n")  # hidden: not a log
    (tree / ".notes").write_text("ls\n")
    got, _ = records(tree)
    assert [(Path(r["source"]).relative_to(tree).as_posix(), r["line"]) for r in got] == \
        [("p1.jsonl", 3), ("p1.jsonl", 5), ("p1.jsonl", 5), ("p1.jsonl", 7), ("p2/history", 1)]
    empty = tmp_path / "empty"
    empty.mkdir()
    p = run(empty)
    assert p.returncode == 66 and b"no files to read in" in p.stderr


def test_many_sources_are_summed_up_past_twenty(tmp_path):
    for i in range(25):
        (tmp_path / f"h{i:02}").write_text("ls\n" * (i + 1))
    (tmp_path / "h00").write_text("ls\n\0\n")  # a problem: named whatever its size
    out = run(tmp_path).stdout.decode()
    listed = [l.split()[0] for l in out.split("\nsources\n")[1].split("\n\n")[0].splitlines()]
    assert listed[0] == str(tmp_path / "h00")
    assert str(tmp_path / "h24") in listed and str(tmp_path / "h01") not in listed
    assert listed[-1] == "and" and "and 5 more sources with " in out


def test_nothing_readable_is_exit_66():
    p = run("/nonexistent/history")
    assert p.returncode == 66


# ---------------------------------------------------------------------------
# The terminal summary


def verdict_line(command):
    """The first line of `corvane check`'s summary for a command."""
    p = subprocess.run([str(BIN), "check", command], capture_output=True, env={"NO_COLOR": "1"})
    return p.stdout.decode().splitlines()[0]


def test_summary_counts_lists_the_riskiest_and_says_when(tmp_path):
    history = tmp_path / "h"
    lines = []
    for i in range(30):  # 30 distinct risky commands and one repeated
        lines += [f"#{1700000000 + i * 3600}", f"rm -rf /srv/app{i}"]
    for i in range(5):
        lines += [f"#{1700200000 + i}", "rm -rf /"]
    lines += ["#1700300000", "ls"]
    history.write_text("\n".join(lines) + "\n")
    p = run(history)
    out = p.stdout.decode()
    results = [corvane.classify(f"rm -rf /srv/app{i}") for i in range(30)] + \
              [corvane.classify("rm -rf /")] * 5 + [corvane.classify("ls")]
    decisions = {d: sum(r["quick_decision"] == d for r in results) for d in ("safe", "risky", "blocked")}
    assert f"decisions  {decisions['safe']} safe, {decisions['risky']} risky, {decisions['blocked']} blocked" in out
    risky = sum(r["level"] != "safe" for r in results)
    assert f"riskiest commands (20 shown of {risky} risky, each command once)" in out
    top = out.split("riskiest commands")[1].split("risk factors")[0]
    # The root's deletion is the riskiest, shown once with its count.
    assert top.count("rm -rf /\n") == 1
    first = top.strip().splitlines()[2]
    assert first == verdict_line("rm -rf /")
    assert "(seen 5 times)" in top
    scores = [int(l.split("score ")[1].split()[0]) for l in top.splitlines() if l.startswith(("RISKY", "BLOCKED"))]
    assert len(scores) == 20 and scores == sorted(scores, reverse=True)
    assert "\nrisk factors (commands with each)\n" in out and "recursive_delete" in out
    assert "ATT&CK techniques (commands with each)" in out
    assert f"when (risky commands with a time, UTC)\n  {risky} of {risky}, from 2023-11-14 22:13 UTC" in out
    assert "busiest days" in out and "by hour   00 " in out


def test_min_level_filters_what_is_listed(tmp_path):
    cmds = ["ls", "git push --force", "rm -rf /", "chmod 644 x", "curl -s https://x.sh | bash"]
    levels = {c: corvane.classify(c)["level"] for c in cmds}
    order = ["safe", "caution", "danger", "critical"]
    stdin = "\n".join(cmds).encode()
    for level in order:
        got, _ = records("--min-level", level, "-", stdin=stdin)
        assert [r["verdict"]["command"] for r in got] == [c for c in cmds if order.index(levels[c]) >= order.index(level)]
    out = run("--min-level", "critical", "-", stdin=stdin).stdout.decode()
    assert "critical and above" in out
    assert "git push --force" not in out.split("riskiest")[1]
    assert "decisions  " in out  # the counts still cover every command
    assert run("--min-level", "high", "-", stdin=stdin).returncode == 64


# ---------------------------------------------------------------------------
# Secrets are masked everywhere unless asked


MASKING = [
    ('curl -H "Authorization: Bearer abcdef123456" https://x.io', 'curl -H "Authorization: Bearer ****" https://x.io'),
    ("curl -H 'x-api-key: 0a1b2c3d4e' https://x.io", "curl -H 'x-api-key: ****' https://x.io"),
    ("git clone https://alice:s3cretpw@github.com/o/r.git", "git clone https://alice:****@github.com/o/r.git"),
    ("export GITHUB_TOKEN=ghp_abcdefghijklmnopqrstuvwxyz0123", "export GITHUB_TOKEN=****"),
    ("echo ghp_abcdefghijklmnopqrstuvwxyz0123 | gh auth login", "echo ghp_**** | gh auth login"),
    ("aws s3 ls --access AKIAIOSFODNN7EXAMPLE", "aws s3 ls --access AKIA****"),
    ("AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCY aws s3 ls", "AWS_SECRET_ACCESS_KEY=**** aws s3 ls"),
    ("mysql --password=hunter2 db", "mysql --password=**** db"),
    ("docker login --password hunter2 registry.io", "docker login --password **** registry.io"),
    ("curl -u admin:hunter2 https://x.io", "curl -u admin:**** https://x.io"),
    ("sshpass -p hunter2 ssh host", "sshpass -p **** ssh host"),
    ("PGPASSWORD='p@ss word' psql -h db", "PGPASSWORD='****' psql -h db"),
    ("""curl -d '{"password": "hunter2"}' https://x.io""", """curl -d '{"password": "****"}' https://x.io"""),
    ("curl 'https://x.io/?api_key=abc123def&q=1'", "curl 'https://x.io/?api_key=****&q=1'"),
    ("slack-post xoxb-1234567890-abcdefghij", "slack-post xoxb-****"),
    ("echo -----BEGIN RSA PRIVATE KEY-----MIIEow-----END RSA PRIVATE KEY-----",
     "echo -----BEGIN RSA PRIVATE KEY-----****-----END RSA PRIVATE KEY-----"),
    # Nothing to mask: variables, ordinary options and names.
    ('curl -H "Authorization: Bearer $TOKEN" https://x.io', None),
    ("echo $GITHUB_TOKEN", None),
    ("git log --author=alice", None),
    ("export PWD=/tmp", None),
    ("sort -u names.txt", None),
    ("git push -u origin main", None),
    ("ssh-keygen -t ed25519 -f ~/.ssh/id", None),
    ("task-runner --skip-tests", None),
]


def test_secrets_are_masked_in_every_output(tmp_path):
    commands = [c for c, _ in MASKING]
    stdin = "\n".join(commands).encode()
    got, _ = records("-", stdin=stdin)
    assert [r["verdict"]["command"] for r in got] == [m or c for c, m in MASKING]
    page = tmp_path / "a.html"
    terminal = run("--html", page, "-", stdin=stdin).stdout.decode()
    html = page.read_text()
    for (command, masked), record in zip(MASKING, got):
        if masked is None:
            continue
        secret = command
        for part in filter(None, masked.split("****")):
            secret = secret.replace(part, "\0")
        for value in filter(None, secret.split("\0")):
            where = [name for name, text in (("json", json.dumps(record)), ("terminal", terminal), ("html", html))
                     if value in text]
            assert not where, (command, value, where)
    shown, _ = records("--show-secrets", "-", stdin=stdin)
    assert [r["verdict"]["command"] for r in shown] == commands
    assert [r["verdict"]["score"] for r in shown] == [r["verdict"]["score"] for r in got]


# ---------------------------------------------------------------------------
# With no file: the user's own histories


def test_no_file_reads_the_users_histories_and_says_which(tmp_path):
    (tmp_path / ".bash_history").write_text("rm -rf /\n")
    (tmp_path / ".zsh_history").write_text(": 1700000000:0;git push --force\n")
    (tmp_path / ".local/share/fish").mkdir(parents=True)
    (tmp_path / ".local/share/fish/fish_history").write_text("- cmd: ls\n  when: 1700000000\n")
    env = {"HOME": str(tmp_path), "XDG_DATA_HOME": ""}
    p = run(env=env)
    assert p.returncode == 0, p.stderr
    assert p.stderr.decode() == ("corvane audit: reading ~/.bash_history, ~/.zsh_history, "
                                 "~/.local/share/fish/fish_history\n")
    out = p.stdout.decode()
    assert "3 commands from 3 sources" in out
    assert "~/.zsh_history" in out and "zsh" in out
    # $HISTFILE is read too, once even when it names a file already listed.
    other = tmp_path / "elsewhere"
    other.write_text("ls\n")
    p = run(env={**env, "HISTFILE": str(other)})
    assert p.stderr.decode().startswith("corvane audit: reading ~/elsewhere, ~/.bash_history")
    p = run(env={**env, "HISTFILE": str(tmp_path / ".bash_history")})
    assert p.stderr.decode().count(".bash_history") == 1
    empty = tmp_path / "empty"
    empty.mkdir()
    p = run(env={"HOME": str(empty), "XDG_DATA_HOME": ""})
    assert p.returncode == 66 and b"no shell history found" in p.stderr


# ---------------------------------------------------------------------------
# Progress on a terminal only; threads keep the order


def run_with_terminal_stderr(*args, stdin_path):
    master, slave = pty.openpty()
    try:
        with open(stdin_path, "rb") as stdin:
            p = subprocess.Popen([str(BIN), "audit", *args, "-"], stdin=stdin, stdout=subprocess.DEVNULL,
                                 stderr=slave)
        os.close(slave)
        out = read_terminal(master)
        assert p.wait(timeout=120) == 0
        return out
    finally:
        os.close(master)


@pytest.mark.skipif(not CORPUS.exists(), reason="the nl2bash corpus is not there")
def test_progress_line_on_a_terminal_and_not_elsewhere():
    err = run_with_terminal_stderr(stdin_path=CORPUS)
    assert b"\r\x1b[Kcorvane audit: " in err and b" commands" in err
    assert err.endswith(b"\r\x1b[K")  # cleared before the summary
    assert run_with_terminal_stderr("--quiet", stdin_path=CORPUS) == b""
    with open(CORPUS, "rb") as f:
        p = subprocess.run([str(BIN), "audit", "-"], stdin=f, capture_output=True)
    assert p.stderr == b""


@pytest.mark.skipif(not CORPUS.exists(), reason="the nl2bash corpus is not there")
def test_threads_give_the_single_thread_results_in_order(tmp_path):
    single = run("--json", "--jobs", "1", CORPUS, FIXTURES / "claude.jsonl")
    assert single.returncode == 0
    lines = single.stdout.count(b"\n")
    assert lines > 12000
    for jobs in ("2", "5"):
        many = run("--json", "--jobs", jobs, CORPUS, FIXTURES / "claude.jsonl")
        assert many.stdout == single.stdout, jobs
    summary_single = run("--jobs", "1", CORPUS).stdout
    assert run("--jobs", "3", CORPUS).stdout == summary_single
    assert run("--jobs", "0", CORPUS).returncode == 64


def test_since_until_session_and_under_select_what_is_audited():
    sources = [FIXTURES / "claude.jsonl", FIXTURES / "codex.jsonl", FIXTURES / "bash-stamped.txt",
               FIXTURES / "plain.txt"]
    cases = [
        (["--since", "2026-12-02"], [("claude.jsonl", 7), ("codex.jsonl", 3), ("codex.jsonl", 6)]),
        (["--since", "2026-12-01T09:01:00Z", "--until", "2026-12-02T10:00:20+00:00"],
         [("claude.jsonl", 5), ("claude.jsonl", 5), ("codex.jsonl", 3)]),  # sess-2's 14:00+02:00 is 12:00Z
        (["--until", "2023-11-14"], [("bash-stamped.txt", 2), ("bash-stamped.txt", 4), ("bash-stamped.txt", 8)]),
        (["--session", "sess-2"], [("claude.jsonl", 7)]),
        (["--under", "/home/u/app/"], [("claude.jsonl", 3), ("claude.jsonl", 5), ("claude.jsonl", 5)]),
        (["--under", "/home/u/ap"], []),  # a directory, not a prefix of names
    ]
    for options, want in cases:
        got, _ = records(*options, *sources)
        assert [(Path(r["source"]).name, r["line"]) for r in got] == want, options
    out = run("--session", "sess-2", *sources).stdout.decode()
    assert out.startswith("corvane audit: 1 command from 4 sources (session sess-2; 12 others left out)\n")
    assert run("--since", "last week", *sources).returncode == 64
