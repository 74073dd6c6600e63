// Pages and the application: services bound for pages to call, the window a call came from,
// and the application's own URL schemes.
//
//   kivo::Bind("notes", {kivo::Fn("Count", [](const base::Context& ctx, std::string folder) {...})});
//   kivo::Protocol().SetFrontend(kivo::bridge::MapFS(embeddedFiles));
//
// A page calls window.kivo.call("notes.Count", "inbox") and gets a promise of the result.
#pragma once

#include <memory>

#include "kivo/internal/bridge/scheme.h"
#include "kivo/internal/bridge/service.h"

namespace kivo {

class Window;

using bridge::Bind;
using bridge::CallContext;
using bridge::Channel;
using bridge::Fn;
using bridge::Rest;

// The window whose page made a call (the host window for an embedded web view); none once it
// is gone.
std::shared_ptr<Window> CallerWindow(const CallContext& call);

// The application's URL schemes: handlers by scheme, and the frontend files of "kivo".
bridge::ProtocolModule& Protocol();

}  // namespace kivo
