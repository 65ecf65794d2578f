#include "tests/support/fake_platform.h"

namespace drvn::test {

int FakePlatform::ShowMessage(WindowHandle owner, const std::string& text,
                              const std::string& title, unsigned style) {
  if (throw_on_message) throw std::runtime_error("message box failed");
  messages.push_back({owner, text, title, style, store.write_log().size()});
  int answer = (style & kMbYesNo) ? kIdYes : kIdOk;
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  return answer;
}

}  // namespace drvn::test
