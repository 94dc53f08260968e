// The root of the runtime's classes: ordering, printing, cloning and hashing
// that the runtime's containers rely on.
// Thread rules: none of its own; an object is guarded by its user.
#pragma once

#include <iosfwd>

class PObject {
 public:
  enum Comparison { LessThan = -1, EqualTo = 0, GreaterThan = 1 };

  PObject() = default;
  PObject(const PObject&) = default;
  PObject& operator=(const PObject&) = default;
  virtual ~PObject() = default;

  // Total order used by the sorted containers. Two objects of one class are
  // equal unless the class says otherwise; objects of different classes are
  // ordered by their type, the same way every time.
  virtual Comparison Compare(const PObject& other) const;

  // Writes a readable form; the default writes "PObject".
  virtual void PrintOn(std::ostream& stream) const;

  // A new copy owned by the caller, or null when the class cannot copy itself.
  virtual PObject* Clone() const { return nullptr; }

  // The bucket index the hash table uses for this object as a key.
  virtual int HashFunction() const { return 0; }
};

std::ostream& operator<<(std::ostream& stream, const PObject& object);
