/*
 * Each digest is handed to the FCMD5 helpers, password first and prefix second; through c_str() an
 * input ends at its first zero byte.
 */
#include "access/logindigest.h"

#include "twfc/fcmd5.h"

std::string UserLoginDigest(const std::string& loginDigestKey, const std::string& password) {
  return FCMD5HexDigest(password.c_str(), loginDigestKey.c_str());
}

std::string MatrixCallKey(const std::string& password) { return FCMD5Hex(password.c_str()); }

std::string UserPasswordKey(const std::string& userName, const std::string& password) {
  return FCMD5HexDigest(password.c_str(), userName.c_str(), true);
}
