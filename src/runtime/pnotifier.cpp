/*
 * Implements shared ownership by counting: copies add a reference, and destruction or reassignment
 * drops one, deleting the object with the last.
 */
#include "runtime/pnotifier.h"

#include <functional>

namespace {
void TakeReference(PSmartObject* object) {
  // Relaxed order is enough, as the caller already holds a reference.
  if (object != nullptr) object->m_referenceCount.fetch_add(1, std::memory_order_relaxed);
}
void DropReference(PSmartObject* object) {
  // Acquire-release makes the other holders' earlier writes visible before the delete.
  if (object != nullptr && object->m_referenceCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}
}  // namespace

PSmartPointer::PSmartPointer(const PSmartPointer& other) : PObject(other), m_object(other.m_object) {
  TakeReference(m_object);
}

PSmartPointer& PSmartPointer::operator=(const PSmartPointer& other) {
  if (other.m_object == m_object) return *this;
  TakeReference(other.m_object);
  DropReference(m_object);
  m_object = other.m_object;
  return *this;
}

PSmartPointer::~PSmartPointer() { DropReference(m_object); }

PObject::Comparison PSmartPointer::Compare(const PObject& other) const {
  const auto* pointer = dynamic_cast<const PSmartPointer*>(&other);
  if (pointer == nullptr) return PObject::Compare(other);
  if (m_object == pointer->m_object) return EqualTo;
  // std::less orders unrelated pointers consistently, which a plain < does not promise.
  return std::less<const PSmartObject*>()(m_object, pointer->m_object) ? LessThan : GreaterThan;
}

void PNotifier::operator()(PObject& source, intptr_t extra) const {
  if (m_object != nullptr) static_cast<PNotifierFunction*>(m_object)->Call(source, extra);
}
