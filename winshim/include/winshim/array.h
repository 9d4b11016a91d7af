// CArray: the growable array of the compatibility layer, and CUIntArray, its UINT form.
//
// A value type over std::vector (copies are independent; Copy and Append are there as well). New elements
// are value-initialised (0 for numbers). Indices and counts are INT_PTR as on the original platform; an index
// outside the array throws std::out_of_range and a negative size or count std::invalid_argument, so a wrong
// index never reads or writes outside the elements. An element handed in by reference may be an element of
// the same array.
#pragma once
#include "winshim/types.h"

#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

template <class TYPE, class ARG_TYPE = const TYPE&> class CArray
{
public:
    CArray() = default;

    INT_PTR GetSize() const
    {
        return INT_PTR(m_v.size());
    }
    INT_PTR GetCount() const
    {
        return INT_PTR(m_v.size());
    }
    bool IsEmpty() const
    {
        return m_v.empty();
    }
    INT_PTR GetUpperBound() const
    {
        return GetSize() - 1;
    }
    // growBy is accepted for compatibility; std::vector chooses the growth itself.
    void SetSize(INT_PTR newSize, INT_PTR growBy = -1)
    {
        (void)growBy;
        if (newSize < 0)
            throw std::invalid_argument("CArray::SetSize: negative size");
        m_v.resize(size_t(newSize));
    }
    void FreeExtra()
    {
        m_v.shrink_to_fit();
    }
    void RemoveAll()
    {
        m_v.clear();
    }

    // ---- element access ----
    const TYPE& GetAt(INT_PTR index) const
    {
        return m_v[Checked(index)];
    }
    TYPE& GetAt(INT_PTR index)
    {
        return m_v[Checked(index)];
    }
    void SetAt(INT_PTR index, ARG_TYPE element)
    {
        m_v[Checked(index)] = element;
    }
    TYPE& ElementAt(INT_PTR index)
    {
        return m_v[Checked(index)];
    }
    const TYPE& ElementAt(INT_PTR index) const
    {
        return m_v[Checked(index)];
    }
    TYPE& operator[](INT_PTR index)
    {
        return m_v[Checked(index)];
    }
    const TYPE& operator[](INT_PTR index) const
    {
        return m_v[Checked(index)];
    }
    // Null when the array is empty.
    TYPE* GetData()
    {
        return m_v.empty() ? nullptr : m_v.data();
    }
    const TYPE* GetData() const
    {
        return m_v.empty() ? nullptr : m_v.data();
    }

    // ---- growing ----
    // Appends element; its index.
    INT_PTR Add(ARG_TYPE element)
    {
        m_v.push_back(element);
        return GetSize() - 1;
    }
    // Grows the array to index + 1 when needed, then sets the element.
    void SetAtGrow(INT_PTR index, ARG_TYPE element)
    {
        if (index < 0)
            throw std::out_of_range("CArray::SetAtGrow: negative index");
        TYPE copy(element); // element may live in this array, which may move
        if (index >= GetSize())
            m_v.resize(size_t(index) + 1);
        m_v[size_t(index)] = std::move(copy);
    }
    // Inserts count copies of element before index; an index past the end grows the array first.
    void InsertAt(INT_PTR index, ARG_TYPE element, INT_PTR count = 1)
    {
        if (index < 0)
            throw std::out_of_range("CArray::InsertAt: negative index");
        if (count < 0)
            throw std::invalid_argument("CArray::InsertAt: negative count");
        TYPE copy(element);
        if (index > GetSize())
            m_v.resize(size_t(index));
        m_v.insert(m_v.begin() + index, size_t(count), copy);
    }
    // Inserts all elements of other before index (other may be this array).
    void InsertAt(INT_PTR index, const CArray* other)
    {
        if (index < 0)
            throw std::out_of_range("CArray::InsertAt: negative index");
        if (other == nullptr || other->IsEmpty())
            return;
        std::vector<TYPE> copy(other->m_v);
        if (index > GetSize())
            m_v.resize(size_t(index));
        m_v.insert(m_v.begin() + index, copy.begin(), copy.end());
    }
    // Removes count elements from index; the range must lie inside the array.
    void RemoveAt(INT_PTR index, INT_PTR count = 1)
    {
        if (count < 0)
            throw std::invalid_argument("CArray::RemoveAt: negative count");
        if (index < 0 || index > GetSize() || count > GetSize() - index)
            throw std::out_of_range("CArray::RemoveAt: range outside the array");
        m_v.erase(m_v.begin() + index, m_v.begin() + index + count);
    }

    // ---- whole arrays ----
    void Copy(const CArray& source)
    {
        if (&source != this)
            m_v = source.m_v;
    }
    // Appends the elements of source (may be this array); the index of the first appended element.
    INT_PTR Append(const CArray& source)
    {
        INT_PTR first = GetSize();
        if (&source == this)
        {
            std::vector<TYPE> copy(m_v);
            m_v.insert(m_v.end(), copy.begin(), copy.end());
        }
        else
            m_v.insert(m_v.end(), source.m_v.begin(), source.m_v.end());
        return first;
    }

private:
    size_t Checked(INT_PTR index) const
    {
        if (index < 0 || index >= GetSize())
            throw std::out_of_range("CArray: index outside the array");
        return size_t(index);
    }

    std::vector<TYPE> m_v;
};

typedef CArray<UINT, UINT> CUIntArray;
