// Runs failure_cases.exe, from this program's folder, and checks what
// GoogleTest made of its skip and its failure on purpose: the skipped case
// reported as SKIPPED with its reason, the failing one as FAILED with its
// message, the case after each run and passed, the summary, and exit code 1.
// A test program that a skip or a failure ends (a crash code, a report cut
// short) fails this check. Prints the cases' output, then whatever it lacks;
// exit code 0 when nothing does.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kBoundMs = 120000;

// In this order.
constexpr const char* kExpected[] = {
    "[ RUN      ] SkipReport.SkipsWhileASecondThreadRuns",
    "a skip on purpose",
    "[  SKIPPED ] SkipReport.SkipsWhileASecondThreadRuns (",
    "[ RUN      ] SkipReport.RunsAfterTheSkip",
    "[       OK ] SkipReport.RunsAfterTheSkip (",
    "[ RUN      ] FailureReport.FailsWhileASecondThreadRuns",
    "a failure on purpose",
    "[  FAILED  ] FailureReport.FailsWhileASecondThreadRuns (",
    "[ RUN      ] FailureReport.RunsAfterTheFailure",
    "[       OK ] FailureReport.RunsAfterTheFailure (",
    "[  PASSED  ] 2 tests.",
    "[  SKIPPED ] 1 test, listed below:",
    "[  SKIPPED ] SkipReport.SkipsWhileASecondThreadRuns",
    "[  FAILED  ] 1 test, listed below:",
    "[  FAILED  ] FailureReport.FailsWhileASecondThreadRuns",
};

std::wstring CasesPath() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return {};
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + L"failure_cases.exe";
}

// The output goes to a file, not a pipe, so that nothing the cases start can
// keep this program waiting; the file goes when its last handle closes.
HANDLE OutputFile() {
  wchar_t folder[MAX_PATH];
  wchar_t path[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"drv", 0, path)) {
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

}  // namespace

int main() {
  std::wstring cases = CasesPath();
  HANDLE output = OutputFile();
  if (cases.empty() || output == INVALID_HANDLE_VALUE) {
    std::printf("failure_check: no path or no output file (error %lu)\n", GetLastError());
    return 2;
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = output;
  std::wstring line = L"\"" + cases + L"\" --gtest_color=no";
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(cases.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::printf("failure_check: %ls did not start (error %lu)\n", cases.c_str(), GetLastError());
    return 2;
  }
  CloseHandle(process.hThread);
  bool ended = WaitForSingleObject(process.hProcess, kBoundMs) == WAIT_OBJECT_0;
  if (!ended) {
    TerminateProcess(process.hProcess, 0xDEAD);
    WaitForSingleObject(process.hProcess, 10000);
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);

  std::string text;
  SetFilePointer(output, 0, nullptr, FILE_BEGIN);
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(output, buffer, sizeof buffer, &read, nullptr) && read > 0)
    text.append(buffer, read);
  CloseHandle(output);
  std::printf("---- failure_cases.exe said:\n%s\n---- end\n", text.c_str());

  bool whole = true;
  if (!ended) {
    std::printf("failure_check: failure_cases.exe did not end within %lu s\n", kBoundMs / 1000);
    whole = false;
  }
  if (exit_code != 1) {
    std::printf("failure_check: exit code 0x%08lX, not 1\n", exit_code);
    whole = false;
  }
  std::size_t from = 0;
  for (const char* expected : kExpected) {
    std::size_t at = text.find(expected, from);
    if (at == std::string::npos) {
      std::printf("failure_check: missing, after what came before: \"%s\"\n", expected);
      whole = false;
      continue;
    }
    from = at + 1;
  }
  std::printf("failure_check: %s\n",
              whole ? "the skip and the failure were reported and the next cases ran" : "FAILED");
  return whole ? 0 : 1;
}
