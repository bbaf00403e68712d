#pragma once
// A plug-in factory inside a module: makes the visual plug-in objects of one
// class under one name (the host asks for plug-ins by this name, ignoring
// letter case).
#include <QString>
#include <functional>
#include <memory>

class THYVisualPlugin;

class THYPluginFactory {
public:
    using CreateFunction = std::function<std::unique_ptr<THYVisualPlugin>()>;

    THYPluginFactory(const QString &name, CreateFunction create) : m_name(name), m_create(std::move(create)) {}

    const QString &Name() const { return m_name; }
    // May raise; the controller turns that into an error text.
    std::unique_ptr<THYVisualPlugin> CreateInstance() const { return m_create(); }

private:
    QString m_name;
    CreateFunction m_create;
};
