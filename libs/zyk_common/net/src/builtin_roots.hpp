#pragma once

#include <string_view>

namespace zyk_common::verifier::detail {

// The built-in root list as PEM: the Mozilla set of the ca-certificates
// package, embedded when the build was configured (generated source).
std::string_view builtin_roots_pem();

}  // namespace zyk_common::verifier::detail
