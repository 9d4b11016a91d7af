// What the settings record needs of the API object that owns it: the SCU generation, which decides the gain law,
// the API state, which its read-outs check, the module folder, which the motors' debug files go to, and the
// book-page correction engine when one is loaded, which takes the book-height parameters. The API object
// implements it; the record keeps it as m_pScuControl.
#pragma once

#include "KORVA/KorvaTypes.h"

class IFVPlus;

class ISettingsOwner
{
public:
    // The SCU is of the second hardware generation (m_bQB47Scu, 1 when set).
    virtual int GetQB47Scu() const = 0;
    virtual korva::KORVA_STATUS GetApiState() const = 0;
    // Null while unset; ends with a path separator.
    virtual const char* GetDllsPath() const = 0;
    // The engine when it has been loaded; null otherwise (this never loads it).
    virtual IFVPlus* GetLoadedFVPlus() const = 0;

protected:
    ~ISettingsOwner() = default;
};
