// CArray and CUIntArray: growing and shrinking, insertion and removal, checked indices, whole-array copies, and
// elements handed in from the same array while it reallocates (ASan sees a dangling reference).
#include "winshim/array.h"
#include "winshim/strclass.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Copies the elements through the const operator[] into a vector, so that one EXPECT_EQ compares
// size and contents and prints both on failure.
std::vector<UINT> Items(const CUIntArray& a)
{
    std::vector<UINT> v;
    for (INT_PTR i = 0; i < a.GetSize(); ++i)
        v.push_back(a[i]);
    return v;
}

// Builds the array with one Add for each item, so even the starting arrays of the other tests
// depend on Add growing correctly.
CUIntArray Make(std::initializer_list<UINT> items)
{
    CUIntArray a;
    for (UINT v : items)
        a.Add(v);
    return a;
}
} // namespace

TEST(CArrayBasics, AddAccessAndSize)
{
    CUIntArray a;
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetSize(), 0);
    // The upper bound is the size minus one, hence -1 for an empty array.
    EXPECT_EQ(a.GetUpperBound(), -1);
    EXPECT_EQ(a.GetData(), nullptr);
    // Add returns the index of the new element, which is the size before the call.
    EXPECT_EQ(a.Add(7), 0);
    EXPECT_EQ(a.Add(8), 1);
    EXPECT_EQ(a.Add(9), 2);
    EXPECT_EQ(a.GetCount(), 3);
    EXPECT_EQ(a.GetUpperBound(), 2);
    EXPECT_EQ(a[0], 7u);
    EXPECT_EQ(a.GetAt(2), 9u);
    a.SetAt(1, 80);
    // ElementAt hands out a reference, so the 9 stored at index 2 becomes 10 in place.
    a.ElementAt(2) += 1;
    a[0] = 70;
    EXPECT_EQ(Items(a), (std::vector<UINT>{70, 80, 10}));
    ASSERT_NE(a.GetData(), nullptr);
    EXPECT_EQ(a.GetData()[1], 80u);
    const CUIntArray& c = a;
    EXPECT_EQ(c[2], 10u);
    EXPECT_EQ(c.GetData()[0], 70u);

    a.SetSize(5); // new elements are zero
    EXPECT_EQ(Items(a), (std::vector<UINT>{70, 80, 10, 0, 0}));
    // Shrinking keeps the leading elements. The second argument is the growth step and has no
    // effect on the size.
    a.SetSize(2, 16);
    EXPECT_EQ(Items(a), (std::vector<UINT>{70, 80}));
    a.RemoveAll();
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_THROW(a.SetSize(-1), std::invalid_argument);
}

TEST(CArrayBasics, IndicesOutsideTheArrayThrow)
{
    CUIntArray a = Make({1, 2, 3});
    // A const view of the same array, needed to reach the const overloads of GetAt and operator[].
    const CUIntArray& c = a;
    const std::vector<std::pair<const char*, std::function<void(INT_PTR)>>> accesses = {
        {"GetAt", [&](INT_PTR i) { (void)a.GetAt(i); }}, {"const GetAt", [&](INT_PTR i) { (void)c.GetAt(i); }},
        {"SetAt", [&](INT_PTR i) { a.SetAt(i, 99); }},   {"ElementAt", [&](INT_PTR i) { (void)a.ElementAt(i); }},
        {"operator[]", [&](INT_PTR i) { (void)a[i]; }},  {"const operator[]", [&](INT_PTR i) { (void)c[i]; }},
    };
    for (const auto& access : accesses)
    {
        SCOPED_TRACE(access.first);
        for (INT_PTR good : {0, 1, 2})
            EXPECT_NO_THROW(access.second(good)) << good;
        // The bad indices are one before the start, one past the end, and 2^40. The low 32 bits of
        // 2^40 are zero, so a check made after narrowing to 32 bits would take it for index 0.
        for (INT_PTR bad : {INT_PTR(-1), INT_PTR(3), INT_PTR(1) << 40})
            EXPECT_THROW(access.second(bad), std::out_of_range) << bad;
    }
    // SetAt wrote 99 at the three good indices; the size is still 3, so the refused writes did not
    // grow the array.
    EXPECT_EQ(Items(a), (std::vector<UINT>{99, 99, 99}));
}

TEST(CArrayBasics, InsertAndRemove)
{
    struct Case
    {
        const char* name;
        std::function<void(CUIntArray&)> change;
        std::vector<UINT> expected; // empty with throws
        bool throws;
    };
    // Each change starts from {1, 2, 3}. Inserting at 5 first fills indices 3 and 4 with zeros,
    // giving six elements. Inserting the array into itself at 1 must use the contents from before
    // the gap opens: 1, then 1 2 3, then 2 3. Removing zero elements at index 3 is allowed, while
    // removing one there is refused.
    const std::vector<Case> cases = {
        {"insert_front", [](CUIntArray& a) { a.InsertAt(0, 9); }, {9, 1, 2, 3}, false},
        {"insert_middle_three", [](CUIntArray& a) { a.InsertAt(1, 9, 3); }, {1, 9, 9, 9, 2, 3}, false},
        {"insert_at_end", [](CUIntArray& a) { a.InsertAt(3, 9); }, {1, 2, 3, 9}, false},
        {"insert_past_end_grows", [](CUIntArray& a) { a.InsertAt(5, 9); }, {1, 2, 3, 0, 0, 9}, false},
        {"insert_zero_times", [](CUIntArray& a) { a.InsertAt(1, 9, 0); }, {1, 2, 3}, false},
        {"insert_negative_index", [](CUIntArray& a) { a.InsertAt(-1, 9); }, {}, true},
        {"insert_negative_count", [](CUIntArray& a) { a.InsertAt(0, 9, -2); }, {}, true},
        {"insert_array",
         [](CUIntArray& a) {
             // This array is gone when the lambda returns, so the comparison afterwards also shows
             // that the elements were copied.
             CUIntArray b = Make({7, 8});
             a.InsertAt(1, &b);
         },
         {1, 7, 8, 2, 3},
         false},
        {"insert_itself", [](CUIntArray& a) { a.InsertAt(1, &a); }, {1, 1, 2, 3, 2, 3}, false},
        {"insert_null_array",
         [](CUIntArray& a) { a.InsertAt(1, static_cast<CUIntArray*>(nullptr)); },
         {1, 2, 3},
         false},
        {"set_at_grow", [](CUIntArray& a) { a.SetAtGrow(4, 5); }, {1, 2, 3, 0, 5}, false},
        {"set_at_grow_inside", [](CUIntArray& a) { a.SetAtGrow(0, 5); }, {5, 2, 3}, false},
        {"set_at_grow_negative", [](CUIntArray& a) { a.SetAtGrow(-1, 5); }, {}, true},
        {"remove_first", [](CUIntArray& a) { a.RemoveAt(0); }, {2, 3}, false},
        {"remove_last_two", [](CUIntArray& a) { a.RemoveAt(1, 2); }, {1}, false},
        {"remove_none_at_end", [](CUIntArray& a) { a.RemoveAt(3, 0); }, {1, 2, 3}, false},
        {"remove_past_end", [](CUIntArray& a) { a.RemoveAt(3); }, {}, true},
        {"remove_too_many", [](CUIntArray& a) { a.RemoveAt(1, 3); }, {}, true},
        {"remove_negative_index", [](CUIntArray& a) { a.RemoveAt(-1); }, {}, true},
        {"remove_negative_count", [](CUIntArray& a) { a.RemoveAt(0, -1); }, {}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CUIntArray a = Make({1, 2, 3});
        if (c.throws)
        {
            // Accepts whatever exception type is thrown; what matters here is that the array is
            // unchanged afterwards.
            EXPECT_ANY_THROW(c.change(a));
            EXPECT_EQ(Items(a), (std::vector<UINT>{1, 2, 3})) << "a refused change leaves the array";
        }
        else
        {
            c.change(a);
            EXPECT_EQ(Items(a), c.expected);
        }
    }
}

TEST(CArrayBasics, CopyAndAppend)
{
    CUIntArray a = Make({1, 2});
    CUIntArray b = Make({3});
    // Append returns the index of the first appended element, which is the old size: 2 here, 3
    // below.
    EXPECT_EQ(a.Append(b), 2);
    EXPECT_EQ(Items(a), (std::vector<UINT>{1, 2, 3}));
    // The source grows along with the target, so the count to copy must be fixed before growing.
    EXPECT_EQ(a.Append(a), 3); // itself
    EXPECT_EQ(Items(a), (std::vector<UINT>{1, 2, 3, 1, 2, 3}));
    b.Copy(a);
    a.SetAt(0, 100);
    EXPECT_EQ(b[0], 1u); // independent copies
    // Copying onto itself must not clear the elements before reading them.
    b.Copy(b);
    EXPECT_EQ(b.GetSize(), 6);
    CUIntArray c = b; // copyable as a value
    b.RemoveAll();
    EXPECT_EQ(c.GetSize(), 6);
}

TEST(CArrayBasics, ElementsOfTheSameArrayWhileItGrows)
{
    // Class elements: a reference into the old storage would dangle after a reallocation.
    CArray<CString> a;
    a.Add(CString("first"));
    for (int i = 0; i < 100; ++i)
        a.Add(a[0]);
    // The loop leaves 101 elements, at indices 0 to 100. Inserting 50 copies of the last one at
    // the front makes 151, and the argument refers to an element that the insertion itself moves.
    a.InsertAt(0, a[a.GetUpperBound()], 50);
    // Grows from 151 to 501 elements: 151 to 499 are default-constructed, so empty, and 500
    // receives the value of a[1], which must be read before the old storage goes.
    a.SetAtGrow(500, a[1]);
    EXPECT_EQ(a.GetSize(), 501);
    EXPECT_STREQ(a[0], "first");
    EXPECT_STREQ(a[150], "first");
    EXPECT_TRUE(a[499].IsEmpty());
    EXPECT_STREQ(a[500], "first");
}
