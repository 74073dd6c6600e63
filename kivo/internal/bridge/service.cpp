// The service registry, the examination of bound types and the running of calls.
#include "kivo/internal/bridge/service.h"

#include <map>
#include <set>
#include <shared_mutex>

#include "base/strconv.h"

namespace kivo::bridge {
namespace {

// One lock guards both members, which must change together. The transparent comparator lets
// methods be searched with a string_view, without building a string for each lookup.
struct Registry {
  std::shared_mutex mu;
  std::vector<service> services;
  std::map<std::string, std::shared_ptr<const method>, std::less<>> methods;
};

Registry& registry() {
  // Created on first use, so a service can be bound even while other static objects are still
  // being initialised.
  static Registry r;
  return r;
}

bool HasChannel(const tsgen::Type& t, std::set<const tsgen::Type*>& seen) {
  // A type that refers to itself would recurse without end, so each one is entered once. Answering
  // false on a second visit loses nothing: a channel found on the first visit has already ended
  // the search with true.
  if (!seen.insert(&t).second) return false;
  switch (t.kind) {
    case tsgen::Kind::kChannelParam:
      return true;
    case tsgen::Kind::kArray:
    case tsgen::Kind::kPointer:
    case tsgen::Kind::kList:
      return HasChannel(*t.elem, seen);
    case tsgen::Kind::kMap:
      return HasChannel(*t.key, seen) || HasChannel(*t.elem, seen);
    case tsgen::Kind::kStruct:
      for (const auto& f : t.fields) {
        if (HasChannel(*f.typ, seen)) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

bool hasChannel(const tsgen::Type& t) {
  std::set<const tsgen::Type*> seen;
  return HasChannel(t, seen);
}

base::Status validateType(const tsgen::Type& t) {
  // Checked ahead of the general validation so that the text speaks of the Channel; it names the
  // outer type, even when the channel sits deep inside it.
  if (hasChannel(t)) {
    return base::Error(fmt::format("type {} holds a Channel, which can only be a parameter", t.name));
  }
  std::set<const tsgen::Type*> visited;
  return tsgen::validate(t, visited);
}

base::Status registerService(service s) {
  Registry& r = registry();
  // Held over both the name check and the insertion, so two threads binding the same name cannot
  // both succeed.
  std::unique_lock<std::shared_mutex> lock(r.mu);
  for (const auto& existing : r.services) {
    if (existing.name == s.name) {
      return base::Error(fmt::format("kivo: a service named {} is already bound", s.name));
    }
  }
  // Has to come before the move below, which takes the name and methods out of s.
  for (const auto& m : s.methods) r.methods[s.name + "." + m->name] = m;
  r.services.push_back(std::move(s));
  return {};
}

std::shared_ptr<const method> lookupMethod(std::string_view fullName) {
  Registry& r = registry();
  std::shared_lock<std::shared_mutex> lock(r.mu);
  auto it = r.methods.find(fullName);
  // The caller shares ownership of the method, so it can run it after the lock is released.
  return it == r.methods.end() ? nullptr : it->second;
}

namespace {

base::Status BindService(std::string_view serviceName, std::vector<Func> funcs, bool internal) {
  service s;
  s.name = std::string(serviceName);
  s.internal = internal;
  // Nothing is registered until every function has been examined; the first failure returns and
  // leaves the registry as it was.
  for (auto& f : funcs) {
    BASE_ASSIGN(auto m, f.make(serviceName));
    s.methods.push_back(std::move(m));
  }
  return registerService(std::move(s));
}

}  // namespace

base::Status Bind(std::string_view serviceName, std::vector<Func> funcs) {
  return BindService(serviceName, std::move(funcs), false);
}

base::Status bindFuncs(std::string_view serviceName, std::vector<Func> funcs) {
  return BindService(serviceName, std::move(funcs), true);
}

Outcome method::call(PageBridge& w, const PageContext& page, const std::string& key,
                     const std::vector<std::string>& args) const {
  Outcome out;
  base::Context ctx = page.ctx;
  base::CancelFunc cancel = [] {};
  // Only a call with channel parameters gets a context of its own, which its channels can cancel
  // without touching the page's. Other calls run on the page's context with a cancel that does
  // nothing.
  if (streams) {
    auto child = base::WithCancel(page.ctx);
    ctx = child.ctx;
    cancel = child.cancel;
  }
  // Declared outside the try so that channels made before a throw, or before a later argument is
  // refused, are still closed below.
  std::vector<std::shared_ptr<channel>> made;
  try {
    invoke(w, page, ctx, cancel, key, args, made, out);
  } catch (const std::exception& e) {
    // Replaces the whole outcome, so nothing a failing function left in it reaches the page.
    out = Outcome{base::Error(fmt::format("panic: {}", e.what())), nullptr};
    base::Logf("kivo: panic in {}.{}: {}\n", service, name, e.what());
  } catch (...) {
    out = Outcome{base::Error("panic: unknown exception"), nullptr};
    base::Logf("kivo: panic in {}.{}: unknown exception\n", service, name);
  }
  // The page receives each channel's end marker before the call's reply.
  for (const auto& ch : made) ch->close(channel::kHostEnded);
  // Releases the child context on every path, since exceptions have been caught above.
  cancel();
  return out;
}

namespace internal {

base::Error ParamError(std::string_view full, size_t n, const base::Error& cause) {
  // Make counts n from 1 and skips the context, so the folder of a function taking a context and a
  // folder is parameter 1.
  return base::Error::Wrapping(fmt::format("kivo: {}: parameter {}: {}", full, n, cause.Text()), cause);
}

base::Error ResultError(std::string_view full, const base::Error& cause) {
  return base::Error::Wrapping(fmt::format("kivo: {}: result: {}", full, cause.Text()), cause);
}

base::Error NoCodec(const tsgen::Type& t) {
  return base::Error(fmt::format("type {} cannot be encoded as JSON", t.name));
}

base::Error NotAChannel(size_t index) {
  // The index counts from 0 and the text from 1: index 0 reads "invalid argument 1".
  return base::Error(fmt::format("invalid argument {}: not a Channel", index + 1));
}

int64_t ChannelID(std::string_view raw) {
  int64_t id = 0;
  // 0 stands for no channel: Arg refuses ids below 1, so undecodable JSON and an id of 0 end in
  // the same NotAChannel error.
  if (!DecodeJSON(raw, id)) return 0;
  return id;
}

std::shared_ptr<channel> MakeChannel(PageBridge& w, const PageContext& page, const base::Context& ctx,
                                     const base::CancelFunc& cancel, int64_t id, const std::string& key) {
  return w.newChannel(page, ctx, cancel, id, key);
}

}  // namespace internal
}  // namespace kivo::bridge
