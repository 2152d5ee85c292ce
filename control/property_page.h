// The property page class: created by its class object and registered beside the control. Its
// dialog (resource 200) holds one placeholder text and exchanges no data.
#pragma once

#include "com/object.h"

class CvororoPropPage final : public com::Object<CvororoPropPage, IUnknown> {
public:
    CvororoPropPage() = default;
};
