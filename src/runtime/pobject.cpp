/*
 * Supplies the default ordering by dynamic type and the default printing; operator<< goes through
 * the virtual PrintOn, so derived classes print their own form.
 */
#include "runtime/pobject.h"

#include <ostream>
#include <typeinfo>

PObject::Comparison PObject::Compare(const PObject& other) const {
  const std::type_info& mine = typeid(*this);
  const std::type_info& theirs = typeid(other);
  if (mine == theirs) return EqualTo;
  return mine.before(theirs) ? LessThan : GreaterThan;
}

void PObject::PrintOn(std::ostream& stream) const { stream << "PObject"; }

std::ostream& operator<<(std::ostream& stream, const PObject& object) {
  object.PrintOn(stream);
  return stream;
}
