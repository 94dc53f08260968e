// The digests by which a station proves its password to a host: the salted
// digest of the user login, the call key of a matrix login and the call key
// of the login-less connection type 5. All are MD5 (RFC 1321).
// Thread rules: plain functions without state; any thread.
#pragma once

#include <string>

// User login: MD5 of the login digest key followed by the password, as 32
// lower-case hexadecimal digits.
std::string UserLoginDigest(const std::string& loginDigestKey, const std::string& password);

// Matrix login: the call key the OXP call presents, MD5 of the password as
// 32 lower-case hexadecimal digits. The matrix's login answer names no user,
// so the host keys the call by the password alone.
std::string MatrixCallKey(const std::string& password);

// Connection type 5: the 16 raw bytes of the MD5 of the user name followed by
// the password (they may contain zero bytes; all 16 are kept).
std::string UserPasswordKey(const std::string& userName, const std::string& password);
