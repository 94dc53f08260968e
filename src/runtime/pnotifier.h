// Reference-counted callbacks. A PNotifierFunction binds one member function
// of its owner; a PNotifier is a counted pointer to one, and calling it fires
// the function. The scheduler's timers fire their notifiers.
//
// Typical owner code:
//   class CFoo {
//     PDECLARE_NOTIFIER(CFoo, OnTimeout);   // declares OnTimeout(PObject&, intptr_t)
//     FCTimer m_timer{..., PCREATE_NOTIFIER(OnTimeout)};
//   };
//
// Thread rules: reference counts are atomic, so notifiers may be copied and
// released on any thread; firing takes no lock. The owner must outlive every
// notifier that targets it.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/pobject.h"

// A counted object: the count starts at 1 (the creator's reference).
class PSmartObject : public PObject {
 public:
  PSmartObject() : m_referenceCount(1) {}
  PSmartObject(const PSmartObject&) = delete;
  PSmartObject& operator=(const PSmartObject&) = delete;

  std::atomic<uint32_t> m_referenceCount;
};

// One reference to a PSmartObject, or null. Construction from a raw pointer
// adopts the creator's reference; copies take one more; the last holder
// deletes the object.
class PSmartPointer : public PObject {
 public:
  explicit PSmartPointer(PSmartObject* object = nullptr) : m_object(object) {}
  PSmartPointer(const PSmartPointer& other);
  PSmartPointer& operator=(const PSmartPointer& other);
  ~PSmartPointer() override;

  bool IsNULL() const { return m_object == nullptr; }
  PSmartObject* GetObject() const { return m_object; }

  // Orders by the address of the object held.
  Comparison Compare(const PObject& other) const override;

 protected:
  PSmartObject* m_object;
};

class PNotifierFunction : public PSmartObject {
 public:
  explicit PNotifierFunction(void* target) : m_target(target) {}
  // Calls the target's member function with the same two arguments.
  virtual void Call(PObject& source, intptr_t extra) const = 0;
  void* GetTarget() const { return m_target; }

 protected:
  void* m_target;
};

class PNotifier : public PSmartPointer {
 public:
  // Takes ownership of a newly created function (or none).
  explicit PNotifier(PNotifierFunction* function = nullptr) : PSmartPointer(function) {}

  // Fires the function; does nothing for an empty notifier.
  virtual void operator()(PObject& source, intptr_t extra) const;
};

// Declares the member function Name(PObject&, intptr_t) of Owner together with
// its notifier class Name_PNotifier.
#define PDECLARE_NOTIFIER(Owner, Name)                                                                                \
  class Name##_PNotifier : public PNotifierFunction {                                                                 \
   public:                                                                                                            \
    explicit Name##_PNotifier(Owner* target) : PNotifierFunction(target) {}                                           \
    void Call(PObject& source, intptr_t extra) const override { static_cast<Owner*>(m_target)->Name(source, extra); } \
  };                                                                                                                  \
  friend class Name##_PNotifier;                                                                                      \
  void Name(PObject& source, intptr_t extra)

// A notifier that fires Name of the current object.
#define PCREATE_NOTIFIER(Name) PNotifier(new Name##_PNotifier(this))
