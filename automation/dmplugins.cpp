#include "automation/dmplugins.h"

TDMPlugins *DMPlugins = nullptr;

TDMPlugins::TDMPlugins(QObject *owner)
    : QObject(owner)
{
    DMPlugins = this;
}

TDMPlugins::~TDMPlugins()
{
    if (DMPlugins == this)
        DMPlugins = nullptr;
}
