#pragma once

#include "Zelta/Interface.h"

namespace Zelta {

// The sound manager handed out by ICore::GetSound.
class ISound : public IInterface {
protected:
    ~ISound() = default;
};

// One movie, made by ICore::CreateMovie; the caller owns its only reference.
class IMovie : public IInterface {
protected:
    ~IMovie() = default;
};

}  // namespace Zelta
