// The built-in geometric reference of the emulated Corvale.
#include "scuemu/CorvaleGeoRef.h"

#include "scuemu/CameraHead.h"
#include "scuemu/Stream.h"

namespace scuemu
{
namespace corvale
{
std::vector<uint8_t> DefaultGeoRef()
{
    return GeoReference(optics::Default(), SensorLayout{});
}
} // namespace corvale
} // namespace scuemu
