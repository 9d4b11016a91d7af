// The table of device types and models: every device type a model row names is one the API opens a parameter file
// for and hands to that model's family, and a model object has a focus motor exactly where its family and its
// variant fit one.
#include "api/Korva.h"
#include "models/ModelTable.h"

#include <gtest/gtest.h>

using models::EModel;

namespace
{
TEST(ModelTable, EveryDeviceTypeHasAParameterFileAndItsFamilysModel)
{
    const unsigned ids[] = {12000, 12002, 12004, 12010, 12012, 12014, 12020, 12050, 12070,
                            12100, 12102, 12110, 12120, 12250, 12500, 15000, 16000};
    for (unsigned id : ids)
    {
        SCOPED_TRACE(id);
        const models::DEVICE_TYPE* type = models::FindDeviceType(id);
        ASSERT_NE(type, nullptr);
        EXPECT_NE(CKorva::ParameterFileBaseName(id), nullptr);
        const EModel family = id / 1000 == 12 ? EModel::Brisko : id / 1000 == 15 ? EModel::Corvale : EModel::Dravik;
        EXPECT_EQ(type->family, family);
        EXPECT_EQ(models::DeviceTypeOf(family, id), type);
    }
    for (unsigned id : {0u, 80000u, 14100u, 12251u})
        EXPECT_EQ(models::FindDeviceType(id), nullptr) << id;
}

// The motor table of the models: the Brisko variant 12250 alone has no focus motor, the Corvale none at all, and
// an id outside the model's family leaves the model's own.
TEST(ModelTable, AFocusMotorWhereTheFamilyAndTheVariantFitOne)
{
    struct
    {
        EModel model;
        unsigned id;
        bool focus;
    } const cases[] = {{EModel::Brisko, 12250, false},
                       {EModel::Brisko, 12500, true},
                       {EModel::Brisko, 12999, true},
                       {EModel::Corvale, 15000, false},
                       {EModel::Dravik, 12250, true}};
    for (const auto& c : cases)
        EXPECT_EQ(models::HasFocusMotor(c.model, c.id), c.focus) << int(c.model) << " " << c.id;
}
} // namespace
