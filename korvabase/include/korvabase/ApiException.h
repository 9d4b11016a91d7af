// The one exception type of the scanner API and the command library: an error code, its class and a
// formatted text of at most 249 characters. Format strings are the program's own; outside text
// (an SCU error text, another exception's text) is passed as a "%s" argument.
#pragma once

#include "korvabase/KorvaErrors.h"
#include "korvabase/korvabase_export.h"

#include <cstdarg>
#include <exception>

class KORVABASE_API CApiException : public std::nested_exception
{
public:
    CApiException(korva::KORVA_ERROR code, korva::ERROR_CLASS errorClass, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    CApiException(korva::KORVA_ERROR code, korva::ERROR_CLASS errorClass, char* format, ...)
        __attribute__((format(printf, 4, 5)));
    CApiException(const CApiException& other);
    CApiException& operator=(const CApiException& other);
    ~CApiException() override;

    // The formatted text; not virtual, the class is no std::exception.
    char* what()
    {
        return m_szText;
    }
    const char* what() const
    {
        return m_szText;
    }
    // The error word: class | code.
    operator unsigned int() const
    {
        return korva::MakeErrorWord(m_Class, m_Code);
    }
    korva::KORVA_ERROR Error() const
    {
        return m_Code;
    }
    korva::ERROR_CLASS ErrorClass() const
    {
        return m_Class;
    }

    static constexpr int TEXT_SIZE = 250;

private:
    void Format(const char* format, va_list args);

    char m_szText[TEXT_SIZE];
    korva::KORVA_ERROR m_Code;
    korva::ERROR_CLASS m_Class;
};
