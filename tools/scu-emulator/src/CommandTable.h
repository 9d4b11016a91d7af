// Command handlers keyed by the command letters ("PK", "BX", ...). A handler gets the parsed command and
// returns the complete reply frame. Commands without a handler get an empty lower-case echo.
#pragma once

#include "scuemu/Frame.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace scuemu
{

class CCommandTable
{
public:
    using Handler = std::function<std::vector<uint8_t>(const CFrame& command)>;

    void Set(const std::string& letters, Handler handler);
    void Remove(const std::string& letters);
    bool Has(const std::string& letters) const;
    std::vector<uint8_t> Execute(const CFrame& command) const;

    static std::vector<uint8_t> EmptyReply(const std::string& commandLetters);

private:
    std::map<std::string, Handler> m_mapHandlers;
};

} // namespace scuemu
