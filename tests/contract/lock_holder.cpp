// A process that makes the named lock first, as an elevated
// utility would: its token's default DACL is first set to what an elevated
// token's is (Administrators and SYSTEM, not the user), then it takes the
// lock named by its argument through Win32Platform, writes "held" to its
// standard output and holds the lock until its standard input ends.
// Exit codes: 0 done, 2 no name, 3 the default DACL could not be set, 4 the
// lock was not acquired.
#include <windows.h>

#include "common/platform_win.h"

namespace {

// Administrators and SYSTEM get full access, nobody else anything.
bool SetElevatedDefaultDacl() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_DEFAULT | TOKEN_QUERY, &token))
    return false;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr, system = nullptr;
  DWORD acl_buffer[128] = {};
  auto* acl = reinterpret_cast<ACL*>(acl_buffer);
  bool ok =
      AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                               0, 0, 0, 0, &admins) &&
      AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system) &&
      InitializeAcl(acl, sizeof(acl_buffer), ACL_REVISION) &&
      AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, admins) &&
      AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, system);
  if (ok) {
    TOKEN_DEFAULT_DACL dacl{acl};
    ok = SetTokenInformation(token, TokenDefaultDacl, &dacl, sizeof(dacl));
  }
  if (admins) FreeSid(admins);
  if (system) FreeSid(system);
  CloseHandle(token);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (!SetElevatedDefaultDacl()) return 3;
  drvn::Win32Platform platform;
  if (platform.WaitForLock(argv[1], 5000) != drvn::LockWait::kAcquired) return 4;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &written, nullptr);
  char buffer[64];
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &read, nullptr) &&
         read > 0) {
  }
  platform.ReleaseLock();
  return 0;
}
