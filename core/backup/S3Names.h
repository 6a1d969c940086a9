#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// Checks of the values that become part of an S3 host name or URL, so that
// text from a settings file or a link code cannot point a request somewhere
// else or change its shape. Each answers nothing when the value is fine, and
// otherwise one clause saying what is wrong, for the caller's own sentence.
namespace S3Names {

// One or more of a-z, 0-9 and "-".
std::optional<std::string> regionProblem(std::string_view region);

// One or more of A-Z, a-z and 0-9 (an account id that names an R2 host).
std::optional<std::string> accountIDProblem(std::string_view accountID);

// S3's bucket naming rules: 3 to 63 characters of a-z, 0-9, "." and "-",
// starting and ending with a letter or digit, no ".." and no "-." or ".-"
// run, not an IPv4 address, none of the reserved prefixes ("xn--", "sthree-",
// "amzn-s3-demo-") or suffixes ("-s3alias", "--ol-s3", ".mrap", "--x-s3",
// "--table-s3").
std::optional<std::string> bucketProblem(std::string_view bucket);

// "https://" + host [":" port] [ "/" ], or the same with "http://" when the
// host is a loopback address (localhost, 127.0.0.0/8, [::1]). No user name,
// path, query or fragment; the host is letters, digits, "-" and ".", or a
// bracketed IPv6 address; the port 1 to 65535.
std::optional<std::string> endpointProblem(std::string_view endpoint);

// True for localhost, an IPv4 address in 127.0.0.0/8 and [::1].
bool isLoopbackHost(std::string_view host);

}  // namespace S3Names
}  // namespace tessaly
