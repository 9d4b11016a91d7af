// Typed access to the values of one registry key, wide texts: RegKeyA over wchar_t, without the double
// default. Texts are stored as (length + 1) wide characters.
#pragma once
#include "libkesp/kesp_export.h"

class data_buffer_t;

class KESP_API RegKeyW
{
public:
    class KESP_API AccObject
    {
    public:
        AccObject(const wchar_t* name, RegKeyW* key, int d);            // text default L""
        AccObject(const wchar_t* name, RegKeyW* key, const wchar_t* d); // int default 0
        AccObject(const AccObject& other);
        AccObject& operator=(const AccObject&) = delete; // assignment writes the value instead
        ~AccObject();

        bool ok() const;

        operator int();
        operator wchar_t();
        operator float();
        operator double();
        // The value in a text buffer of the class (2048 wide characters, one per thread, valid until the
        // thread's next text read), cut to 2047 characters and always terminated; a missing value gives the
        // empty text.
        operator wchar_t*();
        operator const wchar_t*();

        // Writes return what was written; a failed write throws std::logic_error "Error writing registry<n>".
        int operator=(int v);
        wchar_t operator=(wchar_t c);
        float operator=(float v);
        double operator=(double v);
        const wchar_t* operator=(const wchar_t* t);
        wchar_t* operator=(wchar_t* t);

        int set_binary_data(const data_buffer_t& data);
        data_buffer_t get_binary_data();
        int ReadBinary(unsigned char* data, unsigned int& size);
        int WriteBinary(unsigned char* data, unsigned int size);

    private:
        int query(void* data, unsigned int& size, unsigned int* type = nullptr) const;
        void write(const void* data, unsigned int size) const;

        wchar_t* m_pszName;
        RegKeyW* m_pKey;
        int m_nDefault;
        wchar_t* m_pszDefault;
    };

    RegKeyW();
    RegKeyW(const wchar_t* path, int root);
    RegKeyW(const RegKeyW&) = delete;
    RegKeyW& operator=(const RegKeyW&) = delete;
    ~RegKeyW();

    AccObject operator()(const wchar_t* name, int d);
    AccObject operator()(const wchar_t* name, const wchar_t* d);

    bool ValueExists(const wchar_t* name);

    int handle() const
    {
        return m_hKey;
    }

private:
    int m_hKey;
};
