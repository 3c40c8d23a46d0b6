/*
 * Defines the product name string shared across the program.
 */
#include "firmware/DeviceFirmData.h"

// Static initialisers in other files may run before this.
const juce::String myProduct (ProductSettings::productName);
