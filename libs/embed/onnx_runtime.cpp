/*
 * Finds and opens the ONNX Runtime shared library, checks its version, and hands out its function
 * table and one shared environment. runtime() keeps the outcome of load(), good or bad, for the
 * whole process, and environment() builds on it under a mutex. Messages from the runtime come back
 * through log_runtime_message into the program's own log. Failed calls are turned into text by
 * take_error, so callers never hold a status.
 */
#include "embed/onnx_runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <source_location>
#include <vector>

#include "base/log.h"

namespace velloran::embed::ort {

namespace {

// The library's one exported entry point: the version-independent base table.
struct ApiBase {
  const Api* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

// The order is the priority: load() stops at the first entry that opens.
std::vector<std::string> candidates() {
  std::vector<std::string> out;
  if (const char* env = std::getenv("VELLORAN_ONNXRUNTIME"); env && *env) out.emplace_back(env);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) out.push_back((exe.parent_path() / "libonnxruntime.so.1").string());
  out.push_back((std::filesystem::path(VELLORAN_SOURCE_DIR) / "third_party/onnxruntime/libonnxruntime.so.1").string());
  out.emplace_back("libonnxruntime.so.1");
  return out;
}

base::Result<const Runtime*, std::string> load() {
  void* handle = nullptr;
  std::string errors;
  for (const auto& path : candidates()) {
    // A missing file is passed over silently, so the error text covers only libraries that failed
    // to open. The bare name has no slash and skips this test, because only dlopen knows where it
    // will search.
    if (path.find('/') != std::string::npos && !std::filesystem::exists(path)) continue;
    // Never closed: the runtime keeps process-wide state until exit.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
    if (const char* e = dlerror()) errors += std::string(errors.empty() ? "" : "; ") + e;
  }
  if (!handle) {
    return base::fail("cannot load libonnxruntime.so.1" + (errors.empty() ? std::string() : ": " + errors));
  }
  using GetApiBase = const ApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
  if (!get_base) return base::fail("libonnxruntime.so.1 has no OrtGetApiBase");
  const ApiBase* api_base = get_base();
  std::string version = api_base->GetVersionString();
  // The prefix ends in a dot, so "1.24.3" passes while "1.240.0" does not.
  if (!version.starts_with(kVersionPrefix)) {
    return base::fail("ONNX Runtime " + version + " found; version " + kVersionPrefix + "x is required");
  }
  const Api* api = api_base->GetApi(kApiVersion);
  if (!api) return base::fail("ONNX Runtime " + version + " does not offer API version 24");
  // Static storage keeps the returned pointer valid after load() returns.
  static Runtime rt{api, version};
  return &rt;
}

}  // namespace

base::Result<const Runtime*, std::string> runtime() {
  static std::once_flag once;
  // The empty failure is only a placeholder until call_once fills it. A failed load is kept as
  // well, so later calls repeat its error without trying again.
  static base::Result<const Runtime*, std::string> result = base::fail(std::string());
  std::call_once(once, [] { result = load(); });
  return result;
}

namespace {

constexpr const char* kLogTarget = "velloran_embed::onnxruntime";

void log_runtime_message(void*, int severity, const char* category, const char*, const char* code_location,
                         const char* message) {
  using base::log::Level;
  // Fatal, and anything above it, is logged as Error.
  Level level = severity <= kLogVerbose   ? Level::Trace
                : severity == kLogInfo    ? Level::Debug
                : severity == kLogWarning ? Level::Warn
                                          : Level::Error;
  if (!base::log::enabled(level, kLogTarget)) return;
  base::log::emit(level, kLogTarget, message ? message : "",
                  {{"category", category ? category : ""}, {"location", code_location ? code_location : ""}},
                  std::source_location::current());
}

}  // namespace

base::Result<Env*, std::string> environment() {
  auto rt = runtime();
  if (!rt) return base::fail(rt.error());
  const Api& api = *(*rt)->api;
  static std::mutex mu;
  static Env* env = nullptr;
  std::lock_guard lock(mu);
  if (env) return env;
  Env* created = nullptr;
  std::string err =
      take_error(api, api.CreateEnvWithCustomLogger(log_runtime_message, nullptr, kLogVerbose, "default", &created));
  if (!err.empty()) return base::fail(std::move(err));
  env = created;  // kept even if telemetry cannot be switched on
  err = take_error(api, api.EnableTelemetryEvents(created));
  // Only this call reports the telemetry error; later calls find env set and return it.
  if (!err.empty()) return base::fail(std::move(err));
  return env;
}

std::string take_error(const Api& api, Status* status) {
  if (!status) return {};
  // The text belongs to the status, so it is copied before the release.
  std::string message = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  // Callers read an empty string as success, so a failure must carry some text.
  if (message.empty()) message = "unknown error";
  return message;
}

}  // namespace velloran::embed::ort
