#include "teds/TEDS.h"

TEDS::Template27::Template27()
    : fields (build())
{
}

juce::ValueTree TEDS::Template27::build()
{
    return juce::ValueTree (ids().Fields);
}
