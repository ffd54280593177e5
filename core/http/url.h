// URL helpers of the HTTP layer: redaction for messages and logs, and the
// resolution and vetting of redirect targets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gorvex::http {

// The URL as it may be shown in a message or a log line. User-info becomes
// "<redacted>@"; the whole query becomes "?<redacted>" when it contains "sig"
// in any case (presigned S3 and Azure SAS URLs) or when a parameter name holds
// token, key, credential or password. Any other URL is returned unchanged.
std::string redact(std::string_view url);

// The scheme before the first "://", ASCII-lower-cased; empty when there is none.
std::string scheme_of(std::string_view url);

// The next URL of a redirect from `current` to `location`: the location itself
// when it is absolute ("://"), the current scheme and host followed by the
// location when it begins with '/', otherwise the location relative to the
// current URL's folder (query and fragment dropped).
std::string resolve_redirect(std::string_view current, std::string_view location);

// Whether following a redirect from `from` to `to` is safe: the target must be
// http or https, and an https request never continues over plain http.
bool redirect_allowed(std::string_view from, std::string_view to);

// Header values we act on must be visible ASCII or tabs (no control bytes,
// nothing beyond ASCII).
bool valid_header_text(std::string_view value);

}  // namespace gorvex::http
