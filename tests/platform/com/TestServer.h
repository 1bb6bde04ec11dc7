// The test server's class and interface.
#pragma once

#include "platform/com/Com.h"

// {5D2B7C61-2F0B-4C48-9D3E-1A6F4B0C9E21}
inline constexpr CLSID CLSID_TestCounter = {0x5D2B7C61, 0x2F0B, 0x4C48,
                                            {0x9D, 0x3E, 0x1A, 0x6F, 0x4B, 0x0C, 0x9E, 0x21}};
// {5D2B7C62-2F0B-4C48-9D3E-1A6F4B0C9E21}
inline constexpr IID IID_ICounter = {0x5D2B7C62, 0x2F0B, 0x4C48,
                                     {0x9D, 0x3E, 0x1A, 0x6F, 0x4B, 0x0C, 0x9E, 0x21}};

struct ICounter : IUnknown {
  virtual LONG Next() = 0;

 protected:
  // Protected and not virtual, so clients cannot delete an object through the interface. They give
  // up their reference with Release, and the object ends itself.
  ~ICounter() = default;
};
