/*
 * Finds, downloads, verifies and installs updates of the program for the front end. `check` reads
 * a manifest from the configured endpoints and stores a newer, signed offer under a number, the
 * `rid`. `download` fetches the installer of that offer and keeps its bytes once their signature
 * verifies, and `install` runs the kept bytes. The page names an offer by its `rid` only; address
 * and signature come from the stored offer. The work runs on background threads that share one
 * `UpdaterState`, whose mutex is held for access to the offers but not during transfers or while
 * the installer runs.
 */
#include "shell/plugins/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"
#include "shell/plugins/minisign.h"
#include "shell/runtime.h"

// POSIX leaves this declaration to the program; `run_installer` uses it to give the installer the
// current environment.
extern char** environ;

namespace velloran::shell {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A body is collected whole in memory, so these limits bound what a server can make the program
// hold: 1 MiB for a manifest, 1 GiB for an installer.
constexpr std::size_t kManifestLimit = 1 << 20;
constexpr std::size_t kInstallerLimit = std::size_t{1} << 30;

// Whether an address may be fetched: https anywhere, http only on the loopback host.
base::Result<void, std::string> check_transport(const std::string& url) {
  CURLU* u = curl_url();
  std::string scheme;
  std::string host;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    // The caller owns the text that `curl_url_get` hands out and has to free it after copying.
    if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = part, curl_free(part);
    if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) host = part, curl_free(part);
  }
  curl_url_cleanup(u);
  if (scheme.empty() || host.empty()) return base::fail(fmt::format("`{}` is not an address", url));
  if (scheme == "https") return {};
  // The IPv6 host comes back in its brackets, hence "[::1]".
  if (scheme == "http" && (host == "127.0.0.1" || host == "[::1]" || host == "localhost")) return {};
  return base::fail(fmt::format("`{}` is not an https address", url));
}

// How a download reports on itself: once its length is known (nullopt: not announced), then
// with the bytes that came since the last report.
struct FetchProgress {
  std::function<void(std::optional<std::uint64_t> length)> started;
  std::function<void(std::uint64_t bytes)> received;
};

// What one transfer shares with its write callback. The pointers are borrowed from `fetch`, whose
// locals outlive the transfer; `unreported` counts the bytes received since the last progress
// report.
struct Sink {
  Bytes* body;
  std::size_t limit;
  CURL* curl;
  const FetchProgress* progress;
  bool started = false;
  std::uint64_t unreported = 0;
  std::chrono::steady_clock::time_point last_report{};
};

// Progress goes out at most ten times a second, so that a fast download does not flood the page.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// Runs after each chunk, and once more with `all` set when the transfer has succeeded. The first
// call announces the length, which is known by then because the headers precede the body.
void report(Sink& sink, bool all) {
  if (sink.progress == nullptr) return;
  if (!sink.started) {
    sink.started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (sink.progress->started) {
      // libcurl gives -1 for a length the server did not announce.
      sink.progress->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                         : std::nullopt);
    }
  }
  const auto now = std::chrono::steady_clock::now();
  // Bytes held back here stay in `unreported` and go out with a later report. If chunks arrive at
  // 0, 40 and 120 ms, the first is reported at once and the other two together at 120 ms.
  if (sink.unreported == 0 || (!all && now - sink.last_report < kProgressEvery)) return;
  if (sink.progress->received) sink.progress->received(sink.unreported);
  sink.unreported = 0;
  sink.last_report = now;
}

// The write callback of libcurl: any count other than the one offered makes it stop with
// CURLE_WRITE_ERROR.
size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->body->size() + size * n > sink->limit) return 0;  // over the limit: abort
  sink->body->insert(sink->body->end(), data, data + size * n);
  sink->unreported += size * n;
  report(*sink, false);
  return size * n;
}

// A download that receives nothing for this long is given up, whatever its time limit.
constexpr long kStallSeconds = 30;

// Downloads one address into memory, or returns a text saying why it could not. With a
// `timeout_ms` of 0 the transfer as a whole has no time limit, and only the limits on connecting
// and on stalling apply.
base::Result<Bytes, std::string> fetch(const std::string& url, std::size_t limit, long timeout_ms,
                                       const FetchProgress* progress = nullptr) {
  if (auto ok = check_transport(url); !ok) return base::fail(std::move(ok.error()));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return base::fail(std::string("cannot start a download"));
  Bytes body;
  Sink sink{&body, limit, curl, progress};
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // `check_transport` sees only the first address, so redirects are held to https here; otherwise
  // one could lead to plain http on another host.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for its timeouts, which does not suit a program that
  // downloads on background threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  if (timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  // Together with the next option: less than 1 byte per second over kStallSeconds ends the
  // transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Velloran/" VELLORAN_VERSION);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(curl);
  // Sends the bytes that the interval held back, and announces the length of an empty body, for
  // which no chunk came. It has to precede the cleanup, because `report` asks the handle for the
  // length.
  if (rc == CURLE_OK) report(sink, true);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // `collect` turns data away only when the limit would be passed, so a write error means just
  // that.
  if (rc == CURLE_WRITE_ERROR) return base::fail(fmt::format("{}: larger than {} bytes", url, limit));
  if (rc != CURLE_OK) return base::fail(fmt::format("{}: {}", url, *error ? error : curl_easy_strerror(rc)));
  // To libcurl an error page is a completed transfer, so the status needs a check of its own.
  if (status < 200 || status > 299) return base::fail(fmt::format("{}: the server answered status {}", url, status));
  return body;
}

// One offer of a manifest. `verified` stays empty until `download` has checked the installer's
// bytes, and `install` refuses an offer without them.
struct Update {
  std::string version;
  std::string url;
  std::string signature;  // base64 of the signature file
  std::optional<Bytes> verified;
};

// The update that the manifest offers to this machine.
base::Result<Update, std::string> read_manifest(const base::Json& manifest) {
  if (!manifest.is_object()) return base::fail(std::string("the update manifest is not a JSON object"));
  // A value that is not a text is treated like a missing one.
  const auto text = [](const base::Json& o, const char* key) -> std::optional<std::string> {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Update u;
  const auto version = text(manifest, "version");
  if (!version) return base::fail(std::string("the update manifest has no version"));
  u.version = *version;
  // Two layouts are read: with a "platforms" object, address and signature come from the entry for
  // this machine, otherwise from the top level. The version is taken from the top level in both.
  const base::Json* entry = &manifest;
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
    const auto it = platforms->find(updater_target());
    if (it == platforms->end() || !it->is_object()) {
      return base::fail(fmt::format("the update manifest has no entry for {}", updater_target()));
    }
    entry = &*it;
  }
  const auto url = text(*entry, "url");
  if (!url) return base::fail(fmt::format("the update manifest names no installer for {}", updater_target()));
  u.url = *url;
  const auto signature = text(*entry, "signature");
  if (!signature || signature->empty()) return base::fail(std::string("the update is not signed"));
  u.signature = *signature;
  return u;
}

// Whether the signed comment names `version` as a word of its own ("velloran 0.0.46
// velloran-0.0.46.sh" names 0.0.46 and v0.0.46, not 0.0.4), so that an old installer signed for
// its own version cannot be offered as a newer one.
bool comment_names_version(std::string_view comment, std::string_view version) {
  const auto bare = [](std::string_view v) { return v.starts_with('v') ? v.substr(1) : v; };
  // Both sides lose a leading "v", so a manifest's "v0.0.46" meets the word "0.0.46" in the
  // comment.
  version = bare(version);
  while (!comment.empty()) {
    const auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    // The last word has no blank after it; `find_first_of` then gives npos, which is cut to the
    // length that is left.
    const auto end = std::min(comment.find_first_of(" \t"), comment.size());
    // Without the test for an empty version, the lone word "v" would match one.
    if (!version.empty() && bare(comment.substr(0, end)) == version) return true;
    comment.remove_prefix(end);
  }
  return false;
}

struct SigningKeyAndSignature {
  minisign::PublicKey key;
  minisign::Signature signature;
};

// Decodes the two halves of a check, the configured key and the offer's signature. Both are base64
// around a whole minisign text, so each is decoded first and parsed second.
base::Result<SigningKeyAndSignature, std::string> read_signature(const std::string& pubkey_setting, const Update& u) {
  const auto key_text = base::base64_decode(pubkey_setting);
  if (!key_text) return base::fail(std::string("the updater's public key is not base64"));
  auto key = minisign::parse_public_key(std::string(key_text->begin(), key_text->end()));
  if (!key) return base::fail(fmt::format("the updater's public key cannot be read: {}", key.error()));
  const auto sig_text = base::base64_decode(u.signature);
  if (!sig_text) return base::fail(std::string("the update's signature is not base64"));
  auto sig = minisign::parse_signature(std::string(sig_text->begin(), sig_text->end()));
  if (!sig) return base::fail(fmt::format("the update's signature cannot be read: {}", sig.error()));
  return SigningKeyAndSignature{*key, std::move(*sig)};
}

// Both callers verify the signature before they come here, since the version in the comment proves
// nothing until then.
base::Result<void, std::string> check_signed_version(const minisign::Signature& sig, const Update& u) {
  if (comment_names_version(sig.trusted_comment, u.version)) return {};
  return base::fail(fmt::format("the signature's trusted comment does not name version {}", u.version));
}

// Before an update is offered: its signature's trusted comment was signed with the trusted key
// and names the version the manifest offers.
base::Result<void, std::string> verify_offer(const std::string& pubkey_setting, const Update& u) {
  auto read = read_signature(pubkey_setting, u);
  if (!read) return base::fail(std::move(read.error()));
  // The installer has not been fetched yet, so only the comment can be checked at this point; its
  // bytes are checked in `verify_installer`.
  if (auto ok = minisign::verify_trusted_comment(read->key, read->signature); !ok) return base::fail(std::move(ok.error()));
  return check_signed_version(read->signature, u);
}

// Checks the installer's bytes against the signature and the trusted key, and the version its
// trusted comment names against the one offered.
base::Result<void, std::string> verify_installer(const std::string& pubkey_setting, const Update& u, const Bytes& bytes) {
  auto read = read_signature(pubkey_setting, u);
  if (!read) return base::fail(std::move(read.error()));
  if (auto ok = minisign::verify(read->key, read->signature, bytes); !ok) return base::fail(std::move(ok.error()));
  return check_signed_version(read->signature, u);
}

// Writes the verified installer into a folder of its own that only the user can enter, runs it
// without a command interpreter and waits for it.
base::Result<void, std::string> run_installer(const Bytes& bytes) {
  std::error_code ec;
  // `mkdtemp` replaces the six X in place and makes the folder with mode 0700, so `dir` holds the
  // real name afterwards.
  std::string dir = (fs::temp_directory_path(ec) / "velloran-update-XXXXXX").string();
  if (ec || ::mkdtemp(dir.data()) == nullptr) return base::fail(std::string("cannot make a folder for the installer"));
  const std::string path = dir + "/installer";
  const auto cleanup = [&] { fs::remove_all(dir, ec); };
  // O_EXCL fails if the name exists already, as a file or as a link. Mode 0700 makes the file
  // executable, and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return cleanup(), base::fail(fmt::format("cannot write the installer: {}", std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than offered, so the loop goes on from `done`; one interrupted
    // by a signal is repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return cleanup(), base::fail(fmt::format("cannot write the installer: {}", std::strerror(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // The file must be closed before this point: Linux refuses to execute a file that is still open
  // for writing.
  std::vector<char*> argv = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // `posix_spawn` returns its error code instead of setting errno, hence the text is made from
  // `rc`.
  if (const int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ); rc != 0) {
    return cleanup(), base::fail(fmt::format("cannot start the installer: {}", std::strerror(rc)));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The folder goes only after the wait, because a script is still being read from its file while
  // it runs.
  cleanup();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The -1 stands for an installer that did not exit by itself, for instance one ended by a
    // signal.
    return base::fail(fmt::format("the installer failed (status {})", WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  }
  return {};
}

// Shared by the plugin and its background jobs. `mu` guards `next_rid` and `updates`; the first
// three fields are filled in `initialize` and only read afterwards, so they are used without the
// lock.
struct UpdaterState {
  std::vector<std::string> endpoints;
  std::string pubkey;
  SemVer current;
  std::mutex mu;
  std::uint64_t next_rid = 1;
  std::map<std::uint64_t, Update> updates;
};

// Asks the endpoints in order and answers null or the description of a newer version with its
// `rid`. Only a failed download or a body that is not JSON leads to the next endpoint; the first
// manifest that parses decides the outcome, errors included. When no endpoint gets that far, the
// last error is returned.
base::Result<base::Json, std::string> check(UpdaterState& st, long timeout_ms) {
  if (st.endpoints.empty()) return base::fail(std::string("the updater has no endpoint"));
  std::string last_error;
  for (const auto& endpoint : st.endpoints) {
    auto body = fetch(endpoint, kManifestLimit, timeout_ms);
    if (!body) {
      last_error = body.error();
      continue;
    }
    auto manifest = base::parse_json_strict(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    if (!manifest) {
      last_error = fmt::format("the update manifest is not JSON: {}", manifest.error().to_string());
      continue;
    }
    auto update = read_manifest(*manifest);
    if (!update) return base::fail(std::move(update.error()));
    std::string_view v = update->version;
    if (v.starts_with('v')) v.remove_prefix(1);
    const auto version = parse_semver(v);
    if (!version) return base::fail(fmt::format("the update's version cannot be read: {}", version.error()));
    // An equal version is not an update either: a program at 0.0.46 answers null to "v0.0.46" and
    // goes on for "0.0.47".
    if (semver_order(*version, st.current) != std::strong_ordering::greater) return base::Json(nullptr);
    // Checked before the offer is stored, so the page gets no `rid` for an offer whose signature
    // fails.
    if (auto ok = verify_offer(st.pubkey, *update); !ok) {
      return base::fail(fmt::format("the update's signature does not verify: {}", ok.error()));
    }
    // The test with `contains` matters: `[]` on a missing key would insert it into the manifest,
    // which is passed on as "rawJson".
    const auto get = [&](const char* key) { return manifest->contains(key) ? (*manifest)[key] : base::Json(nullptr); };
    std::lock_guard lock(st.mu);
    const std::uint64_t rid = st.next_rid++;
    base::Json answer = {{"rid", rid},
                         {"currentVersion", fmt::format("{}.{}.{}", st.current.major, st.current.minor, st.current.patch)},
                         {"version", update->version},
                         {"date", get("pub_date")},
                         {"body", get("notes")},
                         {"rawJson", *manifest}};
    // Moved only now, because the answer above still reads the version from it.
    st.updates.emplace(rid, std::move(*update));
    return answer;
  }
  return base::fail(std::move(last_error));
}

// The download's own limit when the front end names none: generous for a large installer on a
// slow line, and a download that stalls ends sooner (kStallSeconds).
constexpr long kDownloadTimeoutMs = 30L * 60 * 1000;

// Where a download's progress goes: the channel the page handed over, as the events "Started"
// {contentLength}, "Progress" {chunkLength} and "Finished".
using ProgressSend = std::function<void(base::Json)>;

// Fetches the installer of a stored offer and attaches its bytes to that offer once they verify.
// An empty `send` means that nobody listens for progress.
base::Result<void, std::string> download(UpdaterState& st, std::uint64_t rid, long timeout_ms,
                                         const ProgressSend& send) {
  Update u;
  {
    std::lock_guard lock(st.mu);
    const auto it = st.updates.find(rid);
    if (it == st.updates.end()) return base::fail(fmt::format("no update with rid {}", rid));
    // Working on a copy lets the lock go before the transfer, which may take minutes and would
    // block the other commands.
    u = it->second;
  }
  FetchProgress progress;
  // The callbacks refer to `send` by reference, which holds because `fetch` returns before this
  // function does.
  if (send) {
    progress.started = [&](std::optional<std::uint64_t> length) {
      send(base::Json{{"event", "Started"},
                      {"data", {{"contentLength", length ? base::Json(*length) : base::Json(nullptr)}}}});
    };
    progress.received = [&](std::uint64_t n) {
      send(base::Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    };
  }
  auto bytes = fetch(u.url, kInstallerLimit, timeout_ms > 0 ? timeout_ms : kDownloadTimeoutMs, send ? &progress : nullptr);
  if (!bytes) return base::fail(std::move(bytes.error()));
  // Tells the page that the transfer has ended, not that the installer was accepted; that shows in
  // the answer to the command.
  if (send) send(base::Json{{"event", "Finished"}});
  if (auto ok = verify_installer(st.pubkey, u, *bytes); !ok) {
    return base::fail(fmt::format("the installer's signature does not verify: {}", ok.error()));
  }
  std::lock_guard lock(st.mu);
  // The lock was released during the transfer, so the entry is looked up again instead of keeping
  // an iterator from before.
  const auto it = st.updates.find(rid);
  if (it == st.updates.end()) return base::fail(fmt::format("no update with rid {}", rid));
  it->second.verified = std::move(*bytes);
  return {};
}

base::Result<void, std::string> install(UpdaterState& st, std::uint64_t rid) {
  Bytes bytes;
  {
    std::lock_guard lock(st.mu);
    const auto it = st.updates.find(rid);
    if (it == st.updates.end()) return base::fail(fmt::format("no update with rid {}", rid));
    // Only bytes whose signature verified are ever kept, so nothing else can run.
    if (!it->second.verified) return base::fail(std::string("the update has not been downloaded and verified"));
    // Copied so that the lock is free while the installer runs.
    bytes = *it->second.verified;
  }
  return run_installer(bytes);
}

// A "timeout" argument in milliseconds; 0 (no limit of the caller's) unless a whole number > 0.
long timeout_of(const base::Json* t) {
  if (t == nullptr || !t->is_number_integer()) return 0;
  const auto ms = t->get<std::int64_t>();
  // 5000 gives 5000, while 0, -1, 2.5 and "5" give 0. The cap matters where `long` is narrower
  // than 64 bits.
  return ms > 0 ? static_cast<long>(std::min<std::int64_t>(ms, std::numeric_limits<long>::max())) : 0;
}

// Reads the arguments of a command on the calling thread and hands the work to a background job.
// `handle` returns true for a command it knows even when it rejects the call, and false only for
// an unknown one.
class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }

  base::Result<void, std::string> initialize(AppHandle app, const base::Json& settings) override {
    state_->current = app.context().package.version;
    app_ = app;
    // Without settings the plugin still loads; `check` then fails for want of an endpoint.
    if (!settings.is_object()) return {};
    if (const auto e = settings.find("endpoints"); e != settings.end() && e->is_array()) {
      for (const auto& v : *e) {
        if (!v.is_string()) return base::fail(std::string("updater: every endpoint must be a text"));
        state_->endpoints.push_back(v.get<std::string>());
      }
    }
    if (const auto k = settings.find("pubkey"); k != settings.end() && k->is_string()) state_->pubkey = k->get<std::string>();
    return {};
  }

  bool handle(std::string_view command, Invoke call) override {
    if (command == "check") {
      long timeout_ms = 0;
      auto t = call.optional_arg("timeout");
      if (!t) return call.reject(t.error()), true;
      // The number is taken out before `call` moves into the job, since the argument is only
      // pointed to.
      timeout_ms = timeout_of(*t);
      run(std::move(call), [timeout_ms](UpdaterState& st) { return check(st, timeout_ms); });
      return true;
    }
    // "download_and_install" sets both flags and runs the two steps in one job.
    const bool dl = command == "download" || command == "download_and_install";
    const bool in = command == "install" || command == "download_and_install";
    if (!dl && !in) return false;
    auto rid = call.required_arg("rid");
    if (!rid) return call.reject(rid.error()), true;
    // Negative numbers and fractions are refused here, before any lookup.
    if (!(*rid)->is_number_unsigned()) {
      return call.reject(invalid_args_text("rid", call.command(), "invalid type: expected an unsigned integer")), true;
    }
    const std::uint64_t id = (*rid)->get<std::uint64_t>();
    long timeout_ms = 0;
    ProgressSend send;
    if (dl) {
      auto t = call.optional_arg("timeout");
      if (!t) return call.reject(t.error()), true;
      timeout_ms = timeout_of(*t);
      auto channel = call.channel_arg("onEvent");
      if (!channel) return call.reject(channel.error()), true;
      if (*channel) {
        // Everything is captured by value, because the job sends its messages after `handle` has
        // returned.
        send = [app = *app_, window = call.caller().window_label, channel = **channel](base::Json message) {
          app.send_to_channel(window, channel, message);
        };
      }
    }
    run(std::move(call), [id, dl, in, timeout_ms, send](UpdaterState& st) -> base::Result<base::Json, std::string> {
      if (dl) {
        // A failed download or signature ends the job here, so the install step is not reached.
        if (auto ok = download(st, id, timeout_ms, send); !ok) return base::fail(std::move(ok.error()));
      }
      if (in) {
        if (auto ok = install(st, id); !ok) return base::fail(std::move(ok.error()));
      }
      return base::Json(nullptr);
    });
    return true;
  }

 private:
  // Network and installer work runs off the main thread; the answer goes back from there.
  template <class F>
  void run(Invoke call, F work) {
    // The job holds its own reference to the state, which therefore stays alive even if the plugin
    // is destroyed first.
    async_runtime().spawn_blocking([st = state_, call = std::move(call), work = std::move(work)]() mutable {
      auto done = work(*st);
      if (done) {
        call.resolve(std::move(*done));
      } else {
        call.reject(done.error());
      }
    });
  }

  std::shared_ptr<UpdaterState> state_ = std::make_shared<UpdaterState>();
  std::optional<AppHandle> app_;
};

}  // namespace

// The key under which a manifest lists this machine, such as "linux-x86_64" or "linux-aarch64".
// The machine name comes from the running kernel, with x86_64 as the fallback when `uname` fails.
std::string updater_target() {
  utsname u{};
  std::string arch = ::uname(&u) == 0 ? u.machine : "x86_64";
  return "linux-" + arch;
}

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace velloran::shell
