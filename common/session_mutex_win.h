// Named mutexes of the session that serve the user whoever makes them first
// (lock_win.cpp).
#pragma once

#include <windows.h>

#include <string>

namespace drvn {

// Opens the mutex of that name with only SYNCHRONIZE and MUTEX_MODIFY_STATE
// (wait and release), or makes it granting its user full access and, where
// the system keeps labels, a Medium label with no write up: an elevated
// program that makes it first shuts none of the user's ordinary ones out.
// Null when it cannot be opened with those rights (another kind of object of
// that name, or one that refuses them). The caller closes it.
HANDLE OpenOrMakeUserMutex(const std::string& name);

// The security a mutex made here may get.
class MutexSecurity {
 public:
  virtual ~MutexSecurity() = default;
  // Attributes granting the user of the process's token full access, with a
  // Medium label with no write up when labelled; null where they cannot be
  // built. Valid until the next call.
  virtual SECURITY_ATTRIBUTES* Granting(bool labelled) = 0;
};

// As above, with the security given. A mutex made here gets the first that
// can be built and that the system accepts: the DACL with the label, the
// DACL alone, default security (which serves every process of the same
// elevation).
HANDLE OpenOrMakeUserMutex(const std::string& name, MutexSecurity& security);

}  // namespace drvn
