/*
 * Each record holds its element text, its duration, and a fresh random UUID.
 */
#include "vast/TelvoraVast.hpp"

#include "base/Uuid.hpp"

namespace telvora {

TelvoraVast::TelvoraVast(std::string vast, std::int64_t duration)
    : vast_(std::move(vast)), duration_(duration), id_(randomUUID()) {}

}  // namespace telvora
