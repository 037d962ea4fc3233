/*
 * Lets the front end end or restart the program, answering the call before it asks the application
 * to stop, since the page may not get an answer afterwards.
 */
#include "shell/plugins/process.h"

#include <limits>
#include <optional>

namespace velloran::shell {
namespace {

class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }

  base::Result<void, std::string> initialize(AppHandle app, const base::Json&) override {
    app_ = std::move(app);
    return {};
  }

  bool handle(std::string_view command, Invoke call) override {
    if (command == "restart") {
      call.resolve(nullptr);
      app_->restart();
      return true;
    }
    if (command != "exit") return false;
    const auto code = call.optional_arg("code");
    if (!code) return call.reject(code.error()), true;
    int value = 0;
    // Without a code the exit status stays 0.
    if (*code != nullptr) {
      const base::Json& c = **code;
      // The type is checked first, as 1.5, true and "1" are not integers. The range is compared in
      // 64 bits before the value is narrowed, so 1 << 40 is refused instead of being cut to 0.
      if (!c.is_number_integer() || c.get<std::int64_t>() < std::numeric_limits<int>::min() ||
          c.get<std::int64_t>() > std::numeric_limits<int>::max()) {
        return call.reject(invalid_args_text("code", "plugin:process|exit", "expected a 32-bit integer")), true;
      }
      value = c.get<int>();
    }
    call.resolve(nullptr);
    app_->exit(value);
    return true;
  }

 private:
  // Empty until `initialize` has run, which must come before any command.
  std::optional<AppHandle> app_;
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace velloran::shell
