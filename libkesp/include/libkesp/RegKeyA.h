// Typed access to the values of one registry key, narrow texts. A key object hands out an accessor for one
// named value with its defaults; reading the accessor queries the value, assigning to it writes the value.
// Values are raw bytes of type 0: ints, characters and floats 4 bytes, doubles 8, texts with their terminator.
#pragma once
#include "libkesp/kesp_export.h"

class data_buffer_t;

class KESP_API RegKeyA
{
public:
    class KESP_API AccObject
    {
    public:
        AccObject(const char* name, RegKeyA* key, int d);         // text default ""
        AccObject(const char* name, RegKeyA* key, const char* d); // int default 0
        AccObject(const char* name, RegKeyA* key, double d);      // int default 0, no text default
        AccObject(const AccObject& other);
        AccObject& operator=(const AccObject&) = delete; // assignment writes the value instead
        ~AccObject();

        // A name and a key object were given. Reads and writes act only then; otherwise reads give the
        // default and writes return it without writing.
        bool ok() const;

        // Failed queries fall back to the int default; double reads to the double default when one was given.
        operator int();
        operator char();
        operator float();
        operator double();
        // The value in a text buffer of the class (8192 bytes, one per thread, valid until the thread's next
        // text read), cut to 8191 bytes and always terminated; a missing value gives the text default.
        operator char*();
        operator const char*();

        // Writes return what was written; a failed write throws std::logic_error "Error writing registry<n>"
        // (the float write: prints that line and throws std::exception).
        int operator=(int v);
        char operator=(char c);
        float operator=(float v);
        double operator=(double v);
        const char* operator=(const char* t);
        char* operator=(char* t);

        int set_binary_data(const data_buffer_t& data); // 0; throws on a failed write
        data_buffer_t get_binary_data();                // empty unless the value exists with type 0
        // size: the room in, the bytes read out; 1 when exactly the room was read, else 0.
        int ReadBinary(unsigned char* data, unsigned int& size);
        int WriteBinary(unsigned char* data, unsigned int size); // 1; 0 when !ok()

    private:
        int query(void* data, unsigned int& size, unsigned int* type = nullptr) const;
        void write(const void* data, unsigned int size) const;

        char* m_pszName;
        RegKeyA* m_pKey;
        int m_nDefault;
        char* m_pszDefault;
        double m_dDefault;
    };

    RegKeyA();
    // Creates or opens the key path below the root key (HKEY_CURRENT_USER ... as an int).
    RegKeyA(const char* path, int root);
    RegKeyA(const RegKeyA&) = delete;
    RegKeyA& operator=(const RegKeyA&) = delete;
    ~RegKeyA();

    AccObject operator()(const char* name, int d);
    AccObject operator()(const char* name, const char* d);
    AccObject operator()(const char* name, double d);

    bool ValueExists(const char* name);

    // The open key, 0 when none is open.
    int handle() const
    {
        return m_hKey;
    }

private:
    int m_hKey;
};
