// The engines' registries of live instances: a pointer from a caller is
// looked up before it is ever dereferenced. The list runs through the
// instances themselves, so that adding one allocates nothing and can fail
// in no way, and its head is constant-initialised: no set-up at attach, no
// destructor at unload. Any thread may add, remove and look up at once.
#pragma once

#include "engines/spin_lock.h"

struct LiveLink {
  const void* owner = nullptr;
  LiveLink* previous = nullptr;
  LiveLink* next = nullptr;
};

class LiveList {
 public:
  constexpr LiveList() = default;
  LiveList(const LiveList&) = delete;
  LiveList& operator=(const LiveList&) = delete;

  // link is a member of owner, unlinked.
  void Add(LiveLink* link, const void* owner) {
    SpinGuard hold(lock_);
    link->owner = owner;
    link->previous = nullptr;
    link->next = head_;
    if (head_ != nullptr) head_->previous = link;
    head_ = link;
  }

  // link was added; it is unlinked afterwards.
  void Remove(LiveLink* link) {
    SpinGuard hold(lock_);
    if (link->previous != nullptr)
      link->previous->next = link->next;
    else
      head_ = link->next;
    if (link->next != nullptr) link->next->previous = link->previous;
    *link = LiveLink{};
  }

  // Compares addresses only: owner may be anything a caller passed.
  bool Contains(const void* owner) const {
    SpinGuard hold(lock_);
    for (const LiveLink* l = head_; l != nullptr; l = l->next)
      if (l->owner == owner) return true;
    return false;
  }

 private:
  mutable SpinLock lock_;
  LiveLink* head_ = nullptr;
};
