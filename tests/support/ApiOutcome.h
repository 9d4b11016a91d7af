// What a call that may throw CApiException did, with its standard output (SCU error histories are printed
// there) kept out of the test log.
#pragma once

#include "korvabase/ApiException.h"

#include <gtest/gtest.h>

#include <string>

namespace korvatest
{
struct SApiOutcome
{
    bool threw = false;
    unsigned word = 0; // the exception's error word
    std::string text;  // its what()
};

template <class Call> SApiOutcome CatchApi(Call&& call)
{
    SApiOutcome o;
    testing::internal::CaptureStdout();
    try
    {
        call();
    }
    catch (const CApiException& e)
    {
        o.threw = true;
        o.word = unsigned(e);
        o.text = e.what();
    }
    testing::internal::GetCapturedStdout();
    return o;
}
} // namespace korvatest
