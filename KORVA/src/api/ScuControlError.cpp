// The last error word and its text: storing (the SetError family) and reading with the text lookup.
#include "api/ErrorTable.h"
#include "api/ScuControl.h"
#include "api/TextCopy.h"

#include "KORVA/ITridexa.h"

#include <korvabase/ApiException.h>

#include <string>

using namespace korva;

namespace
{
// What GetLastError hands out: a copy per calling thread, so the text it returns cannot change under the
// caller while another thread stores the next failure.
thread_local char t_szErrorText[256];
} // namespace

// The text is written before the word, so a reader that sees the new word finds its text.

DWORD CScuControl::SetError(KORVA_ERROR code, ERROR_CLASS errorClass)
{
    return SetError(MakeErrorWord(errorClass, code));
}

DWORD CScuControl::SetError(DWORD word)
{
    // The text stays (the control unit's and the processor's classes read it), but no longer belongs to the word.
    m_csLastError.Lock();
    m_dwLastErrorTextWord = 0;
    m_csLastError.Unlock();
    m_dwLastError = word;
    return word;
}

DWORD CScuControl::SetError(DWORD word, const char* text)
{
    if (text != nullptr)
    {
        m_csLastError.Lock();
        BoundedCopy(m_szLastErrorText, sizeof m_szLastErrorText, text);
        m_dwLastErrorTextWord = word;
        m_csLastError.Unlock();
    }
    m_dwLastError = word;
    return word;
}

DWORD CScuControl::SetError(CApiException& e)
{
    const DWORD word = MakeErrorWord(e.ErrorClass(), e.Error());
    const bool keepText = e.ErrorClass() == ECL_SCU_ERROR || e.ErrorClass() == ECL_TRELM_ERR;
    m_csLastError.Lock();
    BoundedCopy(m_szLastErrorText, sizeof m_szLastErrorText, keepText ? e.what() : "");
    m_dwLastErrorTextWord = word;
    m_csLastError.Unlock();
    m_dwLastError = word;
    return word;
}

DWORD CScuControl::GetErrorWord() const
{
    return m_dwLastError;
}

char* CScuControl::ReadLastError(DWORD& word, char* text, size_t size)
{
    const DWORD current = m_dwLastError;
    word = current;

    auto storedTextOr = [this](const char* fallback) {
        m_csLastError.Lock();
        BoundedCopy(t_szErrorText, sizeof t_szErrorText, m_szLastErrorText[0] != '\0' ? m_szLastErrorText : fallback);
        m_csLastError.Unlock();
    };

    switch (current & ERROR_CLASS_MASK)
    {
    case ECL_WARNING:
    case ECL_ILLEGAL_PARAMS:
    case ECL_RECOVERABLE:
    case ECL_NOT_RECOVERABLE: {
        const char* found = FindErrorText(current & ERROR_CODE_MASK);
        BoundedCopy(t_szErrorText, sizeof t_szErrorText, found != nullptr ? found : "No error text available");
        m_csLastError.Lock();
        if (m_dwLastErrorTextWord == current && m_szLastErrorText[0] != '\0')
        {
            // The reason given with this very word (a refused record, a window too small, a page handed back as
            // scanned) follows the table's text.
            std::string text = std::string(t_szErrorText) + ": " + m_szLastErrorText;
            BoundedCopy(t_szErrorText, sizeof t_szErrorText, text.c_str());
        }
        m_csLastError.Unlock();
        break;
    }
    case ECL_SCU_ERROR:
        storedTextOr("No scu errortext");
        break;
    case ECL_3D_BOOK_ERR: {
        const char* moduleText = nullptr;
        if (m_p3dProc != nullptr)
        {
            const int code = m_p3dProc->GetLastErrorCode();
            if (code != 0)
                moduleText = m_p3dProc->GetErrorText(code);
        }
        BoundedCopy(t_szErrorText, sizeof t_szErrorText, moduleText != nullptr ? moduleText : "No 3D book errortext");
        break;
    }
    case ECL_TRELM_ERR:
        storedTextOr("No trelm errortext");
        break;
    default:
        BoundedCopy(t_szErrorText, sizeof t_szErrorText, "No error text available");
        break;
    }
    if (text != nullptr && size != 0)
        BoundedCopy(text, size, t_szErrorText);
    return t_szErrorText;
}
