// How the optional 3-D book module reports the end of one of its jobs to the API object; called on the
// module's own thread.
#pragma once

#include "KORVA/korva_export.h"

namespace korva
{

class KORVA_API iScan3dCompletion
{
public:
    virtual void cb_3d_proc_complete(int result, int job) = 0;

protected:
    ~iScan3dCompletion() = default;
};

} // namespace korva
