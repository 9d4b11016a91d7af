// Trivial base class with a flag and a value.
#include "libkesp/StatedObject.h"

CStatedObject::CStatedObject() : m_bFlag(0), m_dwValue(0)
{
}

CStatedObject::~CStatedObject()
{
}
