// What every exported call does first and undoes last, and the session a call
// runs in.
#pragma once

#include <cstdint>

#include "engine.h"
#include "handle_table.h"
#include "platform.h"

namespace tavrix {

// The fork handlers in place, and the caller's cancellation held off for the
// call's length: no call is a cancellation point, so none can leave a lock
// held or a slot claimed.
class EntryGuard {
  public:
    EntryGuard() { Engine_InstallForkHandlers(); }

  private:
    platform::CancellationGuard noCancellation_;
};

// The open session of a handle, counted in while the call runs.
class SessionInUse {
  public:
    explicit SessionInUse(std::int32_t handle) : session_(Table_Acquire(handle)) {}
    ~SessionInUse() {
        if (session_ != nullptr) Table_Release(session_);
    }
    SessionInUse(const SessionInUse&) = delete;
    SessionInUse& operator=(const SessionInUse&) = delete;

    Session* get() const { return session_; }
    Session* operator->() const { return session_; }
    explicit operator bool() const { return session_ != nullptr; }
    // The call hands its count on (Session_Close takes it).
    Session* release() {
        Session* session = session_;
        session_ = nullptr;
        return session;
    }

  private:
    Session* session_;
};

} // namespace tavrix
