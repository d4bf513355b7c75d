/*
 * Compares zones by value, names as text, with null equal to "".
 */
#include "platform/local_time.h"

#include <cstring>

bool TLocalZone::operator==(const TLocalZone& o) const {
  return IsDst == o.IsDst && Offset == o.Offset &&
         std::strcmp(Name ? Name : "", o.Name ? o.Name : "") == 0;
}
