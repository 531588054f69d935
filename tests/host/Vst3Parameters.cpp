// The parameters a VST3 host sees: loads a VST3 module as a host does (ModuleEntry, the factory, the component
// and its edit controller, connected to each other) and prints the title of every parameter the controller
// reports, one a line.
//   vst3_parameters <path of the bundle's .so>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace Steinberg;

namespace Steinberg::Vst
{
// These give the interfaces' iid members their definitions in this program. createInstance and
// queryInterface below refer to them, so an interface left out here would fail at link time.
DEF_CLASS_IID(IComponent)
DEF_CLASS_IID(IEditController)
DEF_CLASS_IID(IConnectionPoint)
} // namespace Steinberg::Vst

namespace
{
std::string toUtf8(const Vst::String128 title)
{
    std::string text;
    // A title that fills all 128 units has no terminating zero, so the length bound has to end the
    // loop too.
    for (int i = 0; i < 128 && title[i] != 0; ++i)
        text += title[i] < 0x80 ? static_cast<char>(title[i]) : '?';
    return text;
}

// Returns null for a null object or one without the interface. A pointer that is returned carries
// a reference of its own, which the caller must release apart from the object's.
template <typename Interface> Interface* queryFrom(FUnknown* object)
{
    void* found = nullptr;
    if (object == nullptr || object->queryInterface(Interface::iid, &found) != kResultOk)
        return nullptr;
    return static_cast<Interface*>(found);
}

int fail(const char* what)
{
    std::fprintf(stderr, "vst3_parameters: %s\n", what);
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return fail("usage: vst3_parameters <module .so>");
    // RTLD_NOW resolves the module's functions at load, so a missing dependency is reported
    // through dlerror here and not in the middle of a later call. RTLD_LOCAL keeps the module's
    // symbols out of the global scope.
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return fail(dlerror());
    auto moduleEntry = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<bool (*)()>(dlsym(module, "ModuleExit"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(module, "GetPluginFactory"));
    // The null checks come first, so ModuleEntry is called only when all three functions were
    // found. It takes the handle from dlopen and has to succeed before the factory is asked for.
    if (moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr || !moduleEntry(module))
        return fail("not a VST3 module");

    IPluginFactory* factory = getFactory();
    TUID componentId{};
    TUID controllerId{};
    // The category string tells the processor class from the controller class. Should a module
    // list several classes of one category, the id of the last one is kept.
    for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
    {
        PClassInfo info{};
        factory->getClassInfo(i, &info);
        if (std::strcmp(info.category, kVstAudioEffectClass) == 0)
            std::memcpy(componentId, info.cid, sizeof(TUID));
        else if (std::strcmp(info.category, kVstComponentControllerClass) == 0)
            std::memcpy(controllerId, info.cid, sizeof(TUID));
    }

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    if (factory == nullptr ||
        factory->createInstance(componentId, Vst::IComponent::iid, reinterpret_cast<void**>(&component)) != kResultOk ||
        factory->createInstance(controllerId, Vst::IEditController::iid, reinterpret_cast<void**>(&controller)) !=
            kResultOk)
        return fail("no component and controller");
    // Both halves are initialized before they are connected or asked for parameters. They get no
    // host context, so the module has to cope with a null one.
    component->initialize(nullptr);
    controller->initialize(nullptr);
    auto* componentPoint = queryFrom<Vst::IConnectionPoint>(component);
    auto* controllerPoint = queryFrom<Vst::IConnectionPoint>(controller);
    if (componentPoint == nullptr || controllerPoint == nullptr)
        return fail("component and controller cannot be connected");
    // Each connect call tells one side about its peer, so linking both directions takes two calls.
    componentPoint->connect(controllerPoint);
    controllerPoint->connect(componentPoint);

    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        controller->getParameterInfo(i, info);
        std::printf("%s\n", toUtf8(info.title).c_str());
    }

    // Teardown runs in the reverse order of the setup: unlink, drop the queried references,
    // terminate, release, then leave the module. dlclose has to be last, because the code behind
    // every one of these objects lives in the module.
    componentPoint->disconnect(controllerPoint);
    controllerPoint->disconnect(componentPoint);
    componentPoint->release();
    controllerPoint->release();
    controller->terminate();
    component->terminate();
    controller->release();
    component->release();
    factory->release();
    moduleExit();
    dlclose(module);
    return 0;
}
