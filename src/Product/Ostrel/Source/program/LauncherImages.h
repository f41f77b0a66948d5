#pragma once

// The launcher's images, PNG files of the repository compiled into the
// program (app/images).

#include <cstddef>

namespace Ostrel {

struct EmbeddedImage {
    const unsigned char* data;
    std::size_t size;
};

extern const EmbeddedImage kLauncherPictureImage;
extern const EmbeddedImage kLauncherIconLarge;
extern const EmbeddedImage kLauncherIconSmall;

}  // namespace Ostrel
