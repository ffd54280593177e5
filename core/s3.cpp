#include "core/s3.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "base/text.h"
#include "base/utf8.h"
#include "core/http/options.h"

namespace gorvex::s3 {

namespace {

// Credential files are small; anything beyond this is not one and is skipped.
constexpr std::streamsize kMaxIniBytes = 1 << 20;

std::optional<std::string> read_small_file(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<size_t>(kMaxIniBytes) + 1, '\0');
  in.read(text.data(), kMaxIniBytes + 1);
  if (in.bad()) return std::nullopt;
  const auto got = in.gcount();
  if (got > kMaxIniBytes) return std::nullopt;
  text.resize(static_cast<size_t>(got));
  return text;
}

std::optional<Credentials> credentials_in(const std::string& text, const std::string& section) {
  auto id = ini_value(text, section, "aws_access_key_id");
  auto secret = ini_value(text, section, "aws_secret_access_key");
  if (!id || !secret) return std::nullopt;
  return Credentials{*id, *secret, ini_value(text, section, "aws_session_token")};
}

std::string encode_key(std::string_view key) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(key.size());
  for (unsigned char c : key) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string collapse_blanks(std::string_view v) {
  std::string out;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && kxbase::ascii_is_space(v[i])) ++i;
    size_t j = i;
    while (j < v.size() && !kxbase::ascii_is_space(v[j])) ++j;
    if (j > i) {
      if (!out.empty()) out += ' ';
      out.append(v.substr(i, j - i));
    }
    i = j;
  }
  return out;
}

struct UrlParts {
  std::string host, path, query;
};

UrlParts split_url(std::string_view url) {
  if (size_t sep = url.find("://"); sep != std::string_view::npos) url.remove_prefix(sep + 3);
  url = url.substr(0, std::min(url.size(), url.find('#')));
  UrlParts p;
  if (size_t q = url.find('?'); q != std::string_view::npos) {
    p.query = std::string(url.substr(q + 1));
    url = url.substr(0, q);
  }
  size_t slash = url.find('/');
  p.host = std::string(url.substr(0, std::min(url.size(), slash)));
  p.path = slash == std::string_view::npos || slash + 1 == url.size() ? "/" : std::string(url.substr(slash));
  return p;
}

std::string canonical_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view part = query.substr(pos, amp - pos);
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string_view::npos)
        params.emplace_back(std::string(part), std::string());
      else
        params.emplace_back(std::string(part.substr(0, eq)), std::string(part.substr(eq + 1)));
    }
    pos = amp + 1;
  }
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [n, v] : params) {
    if (!out.empty()) out += '&';
    out += n + "=" + v;
  }
  return out;
}

struct Signed {
  std::vector<Header> headers;  // canonical, sorted
  std::string signed_names;
  std::string authorization;
};

Signed sign(std::string_view url, const std::vector<Header>& extra, const Credentials& creds,
            const std::optional<std::string>& region_opt, std::time_t now) {
  const std::string region = region_opt && !region_opt->empty() ? *region_opt : "us-east-1";
  const std::string stamp = amz_timestamp(now);
  const std::string date = stamp.substr(0, 8);
  const UrlParts parts = split_url(url);

  std::vector<Header> headers = {{"host", parts.host}, {"x-amz-content-sha256", kEmptyPayloadHash},
                                 {"x-amz-date", stamp}};
  if (creds.session_token) headers.emplace_back("x-amz-security-token", *creds.session_token);
  for (const auto& h : extra) headers.emplace_back(h);
  for (auto& [n, v] : headers) {
    n = kxbase::ascii_lower(kxbase::ascii_trim(n));
    v = collapse_blanks(v);
  }
  std::sort(headers.begin(), headers.end());

  std::string canonical_headers, signed_names;
  for (const auto& [n, v] : headers) {
    canonical_headers += n + ":" + v + "\n";
    if (!signed_names.empty()) signed_names += ';';
    signed_names += n;
  }
  const std::string canonical_request = "GET\n" + parts.path + "\n" + canonical_query(parts.query) + "\n" +
                                        canonical_headers + "\n" + signed_names + "\n" + kEmptyPayloadHash;
  const std::string scope = date + "/" + region + "/s3/aws4_request";
  const std::string to_sign = "AWS4-HMAC-SHA256\n" + stamp + "\n" + scope + "\n" + hex(sha256(canonical_request));

  auto k = hmac("AWS4" + creds.secret_access_key, date);
  auto as_view = [](const std::array<uint8_t, 32>& a) {
    return std::string_view(reinterpret_cast<const char*>(a.data()), a.size());
  };
  k = hmac(as_view(k), region);
  k = hmac(as_view(k), "s3");
  k = hmac(as_view(k), "aws4_request");
  const std::string signature = hex(hmac(as_view(k), to_sign));

  Signed s;
  s.headers = std::move(headers);
  s.signed_names = signed_names;
  s.authorization = "AWS4-HMAC-SHA256 Credential=" + creds.access_key_id + "/" + scope +
                    ", SignedHeaders=" + signed_names + ", Signature=" + signature;
  return s;
}

}  // namespace

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || !kxbase::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::optional<bool> env_flag(const char* name) {
  auto v = env_value(name);
  if (!v) return std::nullopt;
  const std::string u = kxbase::ascii_upper(*v);
  if (u == "1" || u == "ON" || u == "YES" || u == "TRUE") return true;
  if (u == "0" || u == "NO" || u == "OFF" || u == "FALSE") return false;
  return std::nullopt;
}

std::optional<std::string> aws_dir() {
  auto home = env_value("HOME");
  if (!home) home = env_value("USERPROFILE");
  if (!home) return std::nullopt;
  std::string dir = *home;
  if (dir.back() != '/') dir += '/';
  return dir + ".aws";
}

std::string profile_name() {
  if (auto p = env_value("AWS_PROFILE")) return *p;
  if (auto p = env_value("AWS_DEFAULT_PROFILE")) return *p;
  return "default";
}

std::optional<std::string> credentials_file() {
  if (auto p = env_value("AWS_SHARED_CREDENTIALS_FILE")) return p;
  if (auto d = aws_dir()) return *d + "/credentials";
  return std::nullopt;
}

std::optional<std::string> config_file() {
  if (auto p = env_value("AWS_CONFIG_FILE")) return p;
  if (auto d = aws_dir()) return *d + "/config";
  return std::nullopt;
}

std::string config_section(const std::string& profile) {
  return profile == "default" ? std::string("default") : "profile " + profile;
}

std::optional<Credentials> Credentials::from_env() {
  if (env_flag("AWS_NO_SIGN_REQUEST").value_or(false)) return std::nullopt;
  auto id = env_value("AWS_ACCESS_KEY_ID");
  auto secret = env_value("AWS_SECRET_ACCESS_KEY");
  if (id && secret) return Credentials{*id, *secret, env_value("AWS_SESSION_TOKEN")};
  const std::string profile = profile_name();
  if (auto text = read_small_file(credentials_file()))
    if (auto c = credentials_in(*text, profile)) return c;
  if (auto text = read_small_file(config_file()))
    if (auto c = credentials_in(*text, config_section(profile))) return c;
  return std::nullopt;
}

std::optional<std::string> region_from_env() {
  if (auto r = env_value("AWS_REGION")) return r;
  if (auto r = env_value("AWS_DEFAULT_REGION")) return r;
  if (auto text = read_small_file(config_file())) return ini_value(*text, config_section(profile_name()), "region");
  return std::nullopt;
}

std::optional<std::string> ini_value(std::string_view text, std::string_view section, std::string_view key) {
  const std::string wanted_key = kxbase::ascii_lower(key);
  bool in_section = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = kxbase::ascii_trim(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      in_section = kxbase::ascii_trim(line.substr(1, line.size() - 2)) == section;
      continue;
    }
    if (!in_section) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (kxbase::ascii_lower(kxbase::ascii_trim(line.substr(0, eq))) == wanted_key)
      return std::string(kxbase::ascii_trim(line.substr(eq + 1)));
  }
  return std::nullopt;
}

std::string S3Object::url(const std::optional<std::string>& region) const {
  const std::string encoded = encode_key(key);
  std::string scheme = env_flag("AWS_HTTPS").value_or(true) ? "https" : "http";
  const std::optional<bool> virtual_hosting = env_flag("AWS_VIRTUAL_HOSTING");
  if (auto endpoint = env_value("AWS_S3_ENDPOINT")) {
    std::string host = *endpoint;
    while (!host.empty() && host.back() == '/') host.pop_back();
    if (size_t sep = host.find("://"); sep != std::string::npos) {
      scheme = host.substr(0, sep);
      host = host.substr(sep + 3);
    }
    if (virtual_hosting.value_or(false)) return scheme + "://" + bucket + "." + host + "/" + encoded;
    return scheme + "://" + host + "/" + bucket + "/" + encoded;
  }
  const std::string host =
      region && !region->empty() ? "s3." + *region + ".amazonaws.com" : std::string(kGlobalEndpoint);
  // A dotted bucket name cannot be a host label under the wildcard TLS
  // certificate, so https keeps such buckets in the path.
  const bool path_style =
      !virtual_hosting.value_or(true) || (scheme == "https" && bucket.find('.') != std::string::npos);
  if (path_style) return scheme + "://" + host + "/" + bucket + "/" + encoded;
  return scheme + "://" + bucket + "." + host + "/" + encoded;
}

std::array<uint8_t, 32> sha256(std::string_view data) {
  std::array<uint8_t, 32> out{};
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

std::array<uint8_t, 32> hmac(std::string_view key, std::string_view message) {
  std::array<uint8_t, 32> out{};
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out.data(), &n);
  return out;
}

std::string hex(const uint8_t* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  return out;
}

std::string amz_timestamp(std::time_t t) {
  if (t < 0) t = 0;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::vector<Header> sign_get(std::string_view url, const std::vector<Header>& extra, const Credentials& creds,
                             const std::optional<std::string>& region, std::time_t now) {
  Signed s = sign(url, extra, creds, region, now);
  std::vector<Header> out;
  for (auto& h : s.headers)
    if (h.first.rfind("x-amz-", 0) == 0) out.push_back(std::move(h));
  out.emplace_back("Authorization", std::move(s.authorization));
  return out;
}

std::string authorization(std::string_view url, const std::vector<Header>& extra, const Credentials& creds,
                          const std::optional<std::string>& region, std::time_t now) {
  return sign(url, extra, creds, region, now).authorization;
}

std::string gs_url(std::string_view rest) { return std::string("https://") + kGcsEndpoint + "/" + std::string(rest); }

std::string az_url(std::string_view rest) {
  std::string account, path;
  if (auto a = env_value("AZURE_STORAGE_ACCOUNT")) {
    account = *a;
    path = std::string(rest);
  } else {
    size_t slash = rest.find('/');
    account = std::string(rest.substr(0, std::min(rest.size(), slash)));
    if (slash != std::string_view::npos) path = std::string(rest.substr(slash + 1));
  }
  std::string url = "https://" + account + kAzureBlobSuffix + "/" + path;
  if (auto sas = env_value("AZURE_STORAGE_SAS_TOKEN")) {
    std::string_view q = *sas;
    while (!q.empty() && q.front() == '?') q.remove_prefix(1);
    if (!q.empty()) url += "?" + std::string(q);
  }
  return url;
}

}  // namespace gorvex::s3
