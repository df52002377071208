// Masking the secrets an audit report would otherwise pass around: tokens
// with a well-known prefix, passwords in URLs, credential headers, variables
// and options whose name says they hold a secret, private key bodies.
//
// The scan looks only at a few kinds of position (a word start, '=', ':'),
// so that lines without secrets cost one pass and no allocation beyond the
// copy.
#include <algorithm>
#include <cctype>

#include "audit.h"

namespace corvane::cli::audit {
namespace {

constexpr std::string_view kMask = "****";

// Tokens recognised by their prefix. `min` is the least number of token
// characters after the prefix for it to count (shorter is a word, not a key).
struct TokenRow {
  std::string_view prefix;
  std::size_t min;
  bool upper_alnum_only;  // AWS key ids: [A-Z0-9] only
};
// clang-format off
constexpr std::array<TokenRow, 21> kTokenTable{{
  {"ghp_",        20, false},  // GitHub personal access token
  {"gho_",        20, false},  // GitHub OAuth token
  {"ghu_",        20, false},  // GitHub user-to-server token
  {"ghs_",        20, false},  // GitHub server-to-server token
  {"ghr_",        20, false},  // GitHub refresh token
  {"github_pat_", 20, false},  // GitHub fine-grained token
  {"glpat-",      16, false},  // GitLab personal access token
  {"xoxb-",       10, false},  // Slack bot token
  {"xoxp-",       10, false},  // Slack user token
  {"xoxa-",       10, false},  // Slack app token
  {"xoxs-",       10, false},  // Slack session token
  {"sk-",         20, false},  // OpenAI, Anthropic and similar API keys
  {"sk_live_",    16, false},  // Stripe secret key
  {"rk_live_",    16, false},  // Stripe restricted key
  {"AKIA",        16, true},   // AWS access key id
  {"ASIA",        16, true},   // AWS temporary access key id
  {"AIza",        30, false},  // Google API key
  {"npm_",        30, false},  // npm access token
  {"pypi-",       30, false},  // package index upload token
  {"hf_",         30, false},  // model hub token
  {"eyJ",         30, false},  // a JSON Web Token (header.payload.signature)
}};
// clang-format on

// Header names whose value is a credential, lower case.
// clang-format off
constexpr std::array<std::string_view, 9> kHeaderTable{{
  "authorization",
  "proxy-authorization",
  "x-api-key",
  "api-key",
  "x-auth-token",
  "x-access-token",
  "private-token",
  "x-vault-token",
  "cookie",
}};
// clang-format on

// Parts of a variable, key or option name that say its value is a secret,
// upper case; '_' in a row also matches '-'.
// clang-format off
constexpr std::array<std::string_view, 9> kSecretNameTable{{
  "PASSWORD",
  "PASSWD",
  "SECRET",
  "TOKEN",
  "APIKEY",
  "API_KEY",
  "ACCESS_KEY",
  "PRIVATE_KEY",
  "CREDENTIAL",
}};
// clang-format on

bool is_name_char(char c) noexcept {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}
bool is_token_char(char c) noexcept { return is_name_char(c) || c == '.'; }  // a JWT's parts
bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Where an unquoted shell word ends.
bool ends_word(char c) noexcept {
  return is_space(c) || c == ';' || c == '|' || c == '&' || c == ')' || c == '`' || c == '\'' || c == '"' ||
         c == '<' || c == '>';
}

bool is_secret_name(std::string_view name) noexcept {
  std::string upper(name);
  for (char& c : upper) c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::string_view part : kSecretNameTable)
    if (upper.find(part) != std::string::npos) return true;
  // DB_PASS=..., PASS=...
  return upper == "PASS" || upper.ends_with("_PASS");
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct Span {
  std::size_t begin, end;
};

// The end of a value starting at `at`: the matching quote when it starts
// with one (the span then excludes both quotes), else the end of the word.
Span value_span(std::string_view t, std::size_t at) noexcept {
  if (at < t.size() && (t[at] == '\'' || t[at] == '"')) {
    const std::size_t close = t.find(t[at], at + 1);
    return {at + 1, close == std::string_view::npos ? t.size() : close};
  }
  std::size_t end = at;
  while (end < t.size() && !ends_word(t[end])) ++end;
  return {at, end};
}

// A value worth masking: not empty and not a variable reference.
bool worth_masking(std::string_view t, Span s) noexcept {
  return s.end > s.begin && t[s.begin] != '$' && t.substr(s.begin, s.end - s.begin) != kMask;
}

class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t) {}

  std::vector<Span> run() {
    const bool sshpass = t_.find("sshpass") != std::string_view::npos;
    for (std::size_t i = 0; i < t_.size(); ++i) {
      const char c = t_[i];
      const bool boundary = i == 0 || !is_name_char(t_[i - 1]);
      if (boundary && is_name_char(c)) token_at(i);
      if (c == '=') assignment_at(i);
      if (c == ':') colon_at(i);
      if (boundary && c == '-') option_at(i, sshpass);
    }
    private_key();
    std::sort(spans_.begin(), spans_.end(), [](Span a, Span b) { return a.begin < b.begin; });
    return std::move(spans_);
  }

 private:
  void add(Span s) {
    if (worth_masking(t_, s)) spans_.push_back(s);
  }

  void token_at(std::size_t i) {
    for (const TokenRow& row : kTokenTable) {
      if (t_.compare(i, row.prefix.size(), row.prefix) != 0) continue;
      std::size_t end = i + row.prefix.size();
      while (end < t_.size() && (row.upper_alnum_only
                                     ? (std::isupper(static_cast<unsigned char>(t_[end])) != 0 ||
                                        std::isdigit(static_cast<unsigned char>(t_[end])) != 0)
                                     : row.prefix == "eyJ" ? is_token_char(t_[end]) : is_name_char(t_[end])))
        ++end;
      if (end - i - row.prefix.size() >= row.min) add({i + row.prefix.size(), end});
      return;
    }
  }

  // NAME=VALUE and --name=VALUE with a secret's name.
  void assignment_at(std::size_t eq) {
    std::size_t b = eq;
    while (b > 0 && is_name_char(t_[b - 1])) --b;
    if (b == eq || !is_secret_name(t_.substr(b, eq - b))) return;
    add(value_span(t_, eq + 1));
  }

  void colon_at(std::size_t colon) {
    // scheme://user:password@host
    if (t_.compare(colon, 3, "://") == 0) {
      std::size_t end = colon + 3;
      std::size_t pass = std::string_view::npos;
      while (end < t_.size() && t_[end] != '/' && t_[end] != '@' && !ends_word(t_[end])) {
        if (t_[end] == ':' && pass == std::string_view::npos) pass = end + 1;
        ++end;
      }
      if (end < t_.size() && t_[end] == '@' && pass != std::string_view::npos) add({pass, end});
      return;
    }
    std::size_t b = colon;
    // "password": "VALUE" in JSON handed to a command.
    if (b > 0 && t_[b - 1] == '"') {
      std::size_t q = b - 1;
      std::size_t n = q;
      while (n > 0 && is_name_char(t_[n - 1])) --n;
      if (n > 0 && t_[n - 1] == '"' && n < q && is_secret_name(t_.substr(n, q - n))) {
        std::size_t v = colon + 1;
        while (v < t_.size() && t_[v] == ' ') ++v;
        if (v < t_.size() && t_[v] == '"') add(value_span(t_, v));
      }
      return;
    }
    // Authorization: Bearer VALUE
    while (b > 0 && is_name_char(t_[b - 1])) --b;
    const std::string_view name = t_.substr(b, colon - b);
    if (!std::any_of(kHeaderTable.begin(), kHeaderTable.end(), [&](std::string_view h) { return iequals(h, name); }))
      return;
    std::size_t v = colon + 1;
    while (v < t_.size() && t_[v] == ' ') ++v;
    // Keep the scheme word (Bearer, Basic, token) when a value follows it.
    std::size_t w = v;
    while (w < t_.size() && std::isalpha(static_cast<unsigned char>(t_[w])) != 0) ++w;
    if (w > v && w + 1 < t_.size() && t_[w] == ' ' && !ends_word(t_[w + 1])) v = w + 1;
    std::size_t end = v;
    while (end < t_.size() && t_[end] != '\'' && t_[end] != '"' && t_[end] != '\n') ++end;
    add({v, end});
  }

  // --password VALUE, curl's -u/--user NAME:PASSWORD, sshpass -p VALUE.
  void option_at(std::size_t i, bool sshpass) {
    std::size_t e = i;
    while (e < t_.size() && is_name_char(t_[e])) ++e;
    const std::string_view word = t_.substr(i, e - i);
    if (e >= t_.size() || t_[e] != ' ') return;
    std::size_t v = e + 1;
    while (v < t_.size() && t_[v] == ' ') ++v;
    if (v >= t_.size() || t_[v] == '-') return;
    const Span value = value_span(t_, v);
    if (word == "-u" || word == "--user") {
      const std::size_t colon = t_.substr(value.begin, value.end - value.begin).find(':');
      if (colon != std::string_view::npos) add({value.begin + colon + 1, value.end});
      return;
    }
    if ((word == "-p" && sshpass) || (word.starts_with("--") && is_secret_name(word.substr(2)))) add(value);
  }

  // -----BEGIN ... PRIVATE KEY----- body -----END ...
  void private_key() {
    for (std::size_t at = 0; (at = t_.find("PRIVATE KEY-----", at)) != std::string_view::npos;) {
      const std::size_t body = at + 16;
      const std::size_t end = t_.find("-----END", body);
      add({body, end == std::string_view::npos ? t_.size() : end});
      at = body;
    }
  }

  std::string_view t_;
  std::vector<Span> spans_;
};

std::string masked(std::string_view t, const std::vector<Span>& spans) {
  std::string out;
  out.reserve(t.size());
  std::size_t at = 0;
  for (const Span& s : spans) {
    if (s.end <= at) continue;  // inside one already masked
    const std::size_t b = std::max(s.begin, at);
    out.append(t.substr(at, b - at)).append(kMask);
    at = s.end;
  }
  out.append(t.substr(at));
  return out;
}

// Masks `field` by the scan and by every secret value found in the command
// it came from, since a part cut out of the command (a target path, a
// segment) can hold the value without what made it recognisable.
void mask_field(std::string& field, const std::vector<std::string>& values) {
  const std::vector<Span> spans = Scanner(field).run();
  if (!spans.empty()) field = masked(field, spans);
  for (const std::string& v : values) {
    for (std::size_t at = 0; (at = field.find(v, at)) != std::string::npos;) {
      field.replace(at, v.size(), kMask);
      at += kMask.size();
    }
  }
}

}  // namespace

std::string mask_secrets(std::string_view text) {
  const std::vector<Span> spans = Scanner(text).run();
  return spans.empty() ? std::string(text) : masked(text, spans);
}

void mask_result(AnalysisResult& r) {
  const std::vector<Span> spans = Scanner(r.command).run();
  if (spans.empty()) return;
  std::vector<std::string> values;
  for (const Span& s : spans)
    if (s.end - s.begin >= 4) values.emplace_back(r.command.substr(s.begin, s.end - s.begin));
  r.command = masked(r.command, spans);
  mask_field(r.reason, values);
  for (CommandAnalysis& c : r.sub_commands) {
    mask_field(c.command, values);
    if (c.executable) mask_field(*c.executable, values);
    for (Target& t : c.targets)
      if (t.path) mask_field(*t.path, values);
    for (FlagAnalysis& f : c.flags) mask_field(f.description, values);
  }
  if (r.pipeline_flow) {
    for (TaintFlow& f : r.pipeline_flow->taint_flows) {
      mask_field(f.source.path, values);
      mask_field(f.sink.path, values);
      mask_field(f.escalation_reason, values);
    }
  }
}

}  // namespace corvane::cli::audit
