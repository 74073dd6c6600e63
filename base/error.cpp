/*
 * Builds errors as shared, constant nodes and searches the structure they form. Wrapping and Join
 * link to the nodes of existing errors instead of copying them, so a node's address can serve as
 * the identity that Is compares. FindRep is the one walk behind both Is and FindPayload, and
 * differs between them only in the match it is given.
 */
#include "base/error.h"

#include <cstdio>
#include <cstdlib>

namespace base {

Error::Error(std::string text) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  rep_ = std::move(rep);
}

Error Error::Wrapping(std::string text, const Error& cause) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  rep->cause = cause.rep_;
  return Error(std::shared_ptr<const Rep>(std::move(rep)));
}

std::optional<Error> Error::Cause() const {
  if (!rep_->cause) return std::nullopt;
  return Error(rep_->cause);
}

namespace {

// Depth first: a node is tested, then its joined members with their own chains, then its cause.
// The first match in that order wins, which decides the payload As returns when several fit.
template <class Rep, class F>
const Rep* FindRep(const Rep* r, const F& match) {
  for (; r; r = r->cause.get()) {
    if (match(r)) return r;
    for (const auto& member : r->joined) {
      if (const Rep* found = FindRep(member.get(), match)) return found;
    }
  }
  return nullptr;
}

}  // namespace

bool Error::Is(const Error& target) const {
  const Rep* want = target.rep_.get();
  return FindRep(rep_.get(), [want](const Rep* r) { return r == want; }) != nullptr;
}

const void* Error::FindPayload(const Rep* r, const std::type_info& type) {
  const Rep* found = FindRep(r, [&type](const Rep* x) {
    return x->payload_type && *x->payload_type == type;
  });
  // The pointer is borrowed: it stays valid only while some Error still holds the node that owns
  // the payload.
  return found ? found->payload.get() : nullptr;
}

Error Wrap(std::string_view context, const Error& cause) {
  std::string text;
  text.reserve(context.size() + 2 + cause.Text().size());
  text.append(context);
  text.append(": ");
  text.append(cause.Text());
  return Error::Wrapping(std::move(text), cause);
}

Error Join(const Error* const* errs, size_t n) {
  if (n == 0) Fatal("base: Join of no errors");
  // A single error is returned as it is, keeping its own node, cause and payload.
  if (n == 1) return *errs[0];
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    if (i) text.push_back('\n');
    text.append(errs[i]->Text());
  }
  auto rep = std::make_shared<Error::Rep>();
  rep->text = std::move(text);
  for (size_t i = 0; i < n; ++i) rep->joined.push_back(errs[i]->rep_);
  return Error(std::shared_ptr<const Error::Rep>(std::move(rep)));
}

const Error Canceled = Error::Sentinel("context canceled");
const Error DeadlineExceeded = Error::Sentinel("context deadline exceeded");

void Fatal(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace base
