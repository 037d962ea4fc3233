// The updater plugin ("plugin:updater|…"): asks the configured endpoints for the update manifest,
// downloads the installer it names, checks the installer's minisign signature against the
// configured public key and runs only an installer whose signature verified.
//
// Settings (the configuration's "updater" entry): "endpoints", the manifest addresses tried in
// order, and "pubkey", the base64 text of the minisign public key file. Addresses must be https;
// plain http is accepted for the loopback host only.
//
// The manifest: {"version": "0.0.46", "notes": "…", "pub_date": "…", "platforms": {"linux-x86_64":
// {"url": "…", "signature": "<base64 of the .minisig file>"}}}; "url" and "signature" may also
// stand at the top level. An update is offered when its version is above the program's and its
// signature's trusted comment, signed with the trusted key, names that version as a word of its
// own ("velloran 0.0.46 velloran-0.0.46.sh"): the version is tied to the signed bytes.
//
// Commands: "check" {timeout?} answers null or {rid, currentVersion, version, date, body,
// rawJson}; "download" {rid, onEvent?, timeout?} fetches and verifies the installer and keeps the
// verified bytes, reporting on the channel onEvent {event: "Started", data: {contentLength}},
// {event: "Progress", data: {chunkLength}} (at most ten a second) and {event: "Finished"}, and
// ending after `timeout` ms (30 minutes unless given) or 30 s without a byte; "install" {rid}
// runs the kept installer; "download_and_install" {rid, onEvent?, timeout?} does both.
#pragma once

#include <memory>
#include <string>

#include "shell/plugin.h"

namespace velloran::shell {

// The manifest's platform key for this machine ("linux-x86_64").
std::string updater_target();

std::unique_ptr<Plugin> make_updater_plugin();

}  // namespace velloran::shell
