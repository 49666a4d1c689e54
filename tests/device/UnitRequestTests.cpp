#include "FakeUsbDevice.h"
#include "LogCapture.h"

#include "device/TyxXUInterfaceUsb.h"

#include <gtest/gtest.h>

using vorn::test::FakeUsbDevice;
using vorn::test::LogCapture;

namespace
{
struct UnitFixture
{
    explicit UnitFixture (juce::uint16 firmware = 0x4830, juce::uint8 slot0 = 1, juce::uint8 slot1 = 5)
        : device (new FakeUsbDevice (0x14a00000, firmware))
    {
        makeUnit (slot0, slot1);
    }

    void makeUnit (juce::uint8 slot0, juce::uint8 slot1)
    {
        unit = new TyxXUInterfaceUsb (device, lock);
        auto first = TyxModule::create (slot0, 0, slot0, 0, 0, 0);
        auto second = TyxModule::create (slot1, 1, slot1, 0, first->numInputs, first->numOutputs);
        unit->modules.add (first.release());
        unit->modules.add (second.release());
    }

    std::shared_ptr<juce::CriticalSection> lock = std::make_shared<juce::CriticalSection>();
    FakeUsbDevice::Ptr device;
    TyxXUInterface::Ptr unit;
};

std::vector<juce::uint8> bytesOf (const juce::MemoryBlock& block)
{
    auto* p = static_cast<const juce::uint8*> (block.getData());
    return { p, p + block.getSize() };
}
} // namespace

//==============================================================================
TEST (TyxXUInterface, EachKindOfRequestHasItsWireForm)
{
    struct Case
    {
        const char* name;
        std::function<juce::String (TyxXUInterface&)> run;
        juce::uint8 requestType, request;
        juce::uint16 value, index, length;
        std::vector<juce::uint8> sent; // host-to-device data
    };

    const Case cases[] = {
        { "set MIC gain 3", [] (TyxXUInterface& u)
          { juce::uint8 g = 20; return u.setRequest (0xA1, 0x82, 3, &g, 1, "MIC gain 3"); },
          0x21,
          0x01,
          0x8203,
          0xA100,
          1,
          { 20 } },
        { "get TEDS 1", [] (TyxXUInterface& u)
          { juce::uint8 b[128]; return u.getRequest (0xA1, 0x85, 1, b, 128, "TEDS 1"); },
          0xA1,
          0x01,
          0x8501,
          0xA100,
          128,
          {} },
        { "reset module 0", [] (TyxXUInterface& u)
          { return u.resetModule (0); },
          0x21,
          0x01,
          0x0100,
          0xA400,
          1,
          { 0 } },
        { "reset module 1", [] (TyxXUInterface& u)
          { return u.resetModule (1); },
          0x21,
          0x01,
          0x8100,
          0xA400,
          1,
          { 0 } },
        { "read register 1/d0", [] (TyxXUInterface& u)
          { juce::uint16 v = 0; return u.readModuleRegister (1, 0xD0, v); },
          0xA1,
          0x01,
          0x83D0,
          0xA400,
          2,
          {} },
        { "write register 0/12", [] (TyxXUInterface& u)
          { return u.writeModuleRegister (0, 0x12, 0xBEEF); },
          0x21,
          0x01,
          0x0312,
          0xA400,
          2,
          { 0xEF, 0xBE } },
        { "flash address", [] (TyxXUInterface& u)
          { return u.setModuleFlashAddress (0x89123456); },
          0x21,
          0x01,
          0x0400,
          0xA400,
          3,
          { 0x56, 0x34, 0x12 } },
        { "clock source", [] (TyxXUInterface& u)
          { juce::uint8 s = 0; return u.getClockSource (s); },
          0xA1,
          0x01,
          0x8B00,
          0xA100,
          1,
          {} },
        { "actual module types", [] (TyxXUInterface& u)
          { u.getActualModuleTypes(); return juce::String(); },
          0xA1,
          0x01,
          0x9100,
          0xA100,
          1,
          {} },
        { "raw request", [] (TyxXUInterface& u)
          { const juce::uint8 b[2] = { 7, 8 }; return u.sendRequest (0x21, 0xF2, 0x1234, 3, b, 2); },
          0x21,
          0xF2,
          0x1234,
          0x0003,
          2,
          { 7, 8 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UnitFixture f;
        EXPECT_TRUE (c.run (*f.unit).isEmpty());

        auto transfers = f.device->getTransfers();
        ASSERT_EQ (transfers.size(), 1u);
        const auto& t = transfers[0];
        EXPECT_EQ (t.requestType, c.requestType);
        EXPECT_EQ (t.request, c.request);
        EXPECT_EQ (t.value, c.value);
        EXPECT_EQ (t.index, c.index);
        EXPECT_EQ (t.length, c.length);
        EXPECT_EQ (bytesOf (t.data), c.sent);
    }
}

TEST (TyxXUInterface, RepliesArriveLittleEndian)
{
    UnitFixture f;
    f.device->answer = [] (const FakeUsbDevice::Transfer& t, juce::uint8* data)
    {
        if (t.value == 0x9100)
            data[0] = 0x97;
        else
            data[0] = 0x34, data[1] = 0x12;

        return (int) t.length;
    };

    juce::uint16 value = 0;
    EXPECT_TRUE (f.unit->readModuleRegister (0, 0x05, value).isEmpty());
    EXPECT_EQ (value, 0x1234);
    EXPECT_EQ (f.unit->getActualModuleTypes(), (juce::Array<juce::uint8> { 7, 9 }));
}

//==============================================================================
TEST (TyxXUInterface, FailuresGiveTheirTextAndLogItOnce)
{
    struct Case
    {
        const char* name;
        int result;         // what the device answers
        const char* detail; // describeLastError
        bool set;
        const char* expected;
    };

    const Case cases[] = {
        { "set, no device", UsbDevice::errorNoDevice, "", true, "Error setting MIC gain 3: Error fffffffc" },
        { "get, stall", UsbDevice::errorPipe, "", false, "Error getting MIC gain 3: Error fffffff7" },
        { "get, busy with detail", UsbDevice::errorBusy, "kernel driver holds interface 0", false,
          "Error getting MIC gain 3: Error fffffffa (kernel driver holds interface 0)" },
        { "get, short reply", 0, "", false, "Error getting MIC gain 3: Error ffffffff" },
        { "set, timeout", UsbDevice::errorTimeout, "", true, "Error setting MIC gain 3: Error fffffff9" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UnitFixture f;
        LogCapture log;
        f.device->lastErrorDetail = c.detail;
        f.device->answer = [&c] (const FakeUsbDevice::Transfer&, juce::uint8*)
        { return c.result; };

        juce::uint8 gain = 9;
        auto error = c.set ? f.unit->setRequest (0xA1, 0x82, 3, &gain, 1, "MIC gain 3")
                           : f.unit->getRequest (0xA1, 0x82, 3, &gain, 1, "MIC gain 3");

        EXPECT_EQ (error, juce::String (c.expected));
        EXPECT_EQ (log.getLines(), juce::StringArray (c.expected));
    }
}

TEST (TyxXUInterface, RawRequestFailureIsNotLogged)
{
    UnitFixture f;
    LogCapture log;
    f.device->removed = true;
    EXPECT_EQ (f.unit->sendRequest (0x21, 0xF2, 0, 3, nullptr, 0), "Error fffffffc");
    EXPECT_TRUE (log.getLines().isEmpty());
}

TEST (TyxXUInterface, MalformedRequestIsRejectedBeforeTheWire)
{
    UnitFixture f;
    EXPECT_EQ (f.unit->getRequest (0xA1, 0x82, 0, nullptr, 1, "MIC gain 0"), "Error getting MIC gain 0: Error fffffffe");
    EXPECT_TRUE (f.device->getTransfers().empty());
}

TEST (TyxXUInterface, PresetSurvivesAFailedOrShortRead)
{
    struct Case
    {
        const char* name;
        int error;   // a failure, or 0 for a short reply
        int missing; // bytes the short reply lacks; -1 for an empty reply
        const char* text;
    };

    const Case cases[] = { { "stall", UsbDevice::errorPipe, 0, "Error fffffff7" },
                           { "one byte short", 0, 1, "Error ffffffff" },
                           { "empty reply", 0, -1, "Error ffffffff" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UnitFixture f;
        LogCapture log;
        f.device->answer = [&c] (const FakeUsbDevice::Transfer& t, juce::uint8* data)
        {
            std::fill (data, data + t.length, (juce::uint8) 0xAA); // scribbles, as a device may before it fails
            return c.error < 0 ? c.error : (c.missing < 0 ? 0 : t.length - c.missing);
        };

        juce::uint8 buffer[2] = { 0x11, 0x22 };
        EXPECT_EQ (f.unit->getRequest (0xA4, 0x03, 0, buffer, 2, "module register"),
                   "Error getting module register: " + juce::String (c.text));
        EXPECT_EQ (buffer[0], 0x11);
        EXPECT_EQ (buffer[1], 0x22);

        juce::uint16 value = 0x5a5;
        EXPECT_TRUE (f.unit->readModuleRegister (1, 0xD0, value).isNotEmpty());
        EXPECT_EQ (value, 0x5a5);
        EXPECT_EQ (log.getLines().strings.getLast(), "readModuleRegister module:1  address:d0  value:5a5")
            << "the register line is logged with the caller's value also on failure";

        juce::uint8 source = 3;
        EXPECT_EQ (f.unit->getClockSource (source), "Error getting clock source 3: " + juce::String (c.text));
        EXPECT_EQ (source, 3);
    }
}

TEST (TyxXUInterface, RegisterLinesArePrintedInHex)
{
    UnitFixture f;
    LogCapture log;
    f.device->answer = [] (const FakeUsbDevice::Transfer& t, juce::uint8* data)
    {
        if (t.requestType & 0x80)
            data[0] = 0x0f, data[1] = 0x00;

        return (int) t.length;
    };

    juce::uint16 value = 0;
    f.unit->readModuleRegister (0, 0x0A, value);
    f.unit->writeModuleRegister (1, 0xD0, 0x0100);
    EXPECT_EQ (log.getLines(), (juce::StringArray { "readModuleRegister module:0  address:a  value:f",
                                                    "writeModuleRegister module:1  address:d0  value:100" }));
}

//==============================================================================
TEST (TyxXUInterface, FirmwareGatesAtTheirBoundaries)
{
    struct Case
    {
        juce::uint16 firmware;
        juce::uint8 configurations;
        bool clockRequest;
        bool actualTypesRequest;
    };

    const Case cases[] = {
        { 0x2FFF, 2, false, false },
        { 0x3000, 2, true, false },
        { 0x481F, 2, true, false },
        { 0x4820, 2, true, true },
        { 0x4820, 1, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("firmware " + juce::String::toHexString (c.firmware).toStdString() + " configurations " + std::to_string (c.configurations));
        UnitFixture f (c.firmware);
        f.device->numConfigurations = c.configurations;
        f.makeUnit (1, 5);
        f.device->answer = [] (const FakeUsbDevice::Transfer&, juce::uint8* data)
        {
            data[0] = 0x97;
            return 1;
        };

        juce::uint8 source = 0;
        EXPECT_TRUE (f.unit->getClockSource (source).isEmpty());
        EXPECT_EQ (source, c.clockRequest ? 0x97 : 1);

        auto types = f.unit->getActualModuleTypes();
        EXPECT_EQ (types.size(), c.actualTypesRequest ? 2 : 0);

        EXPECT_EQ ((int) f.device->getTransfers().size(), (c.clockRequest ? 1 : 0) + (c.actualTypesRequest ? 1 : 0));
    }
}

TEST (TyxXUInterface, FailedActualTypesGiveAnEmptyArray)
{
    UnitFixture f;
    f.device->answer = [] (const FakeUsbDevice::Transfer&, juce::uint8*)
    { return (int) UsbDevice::errorPipe; };
    EXPECT_TRUE (f.unit->getActualModuleTypes().isEmpty());
}

TEST (TyxXUInterface, DfuModeIsASingleConfiguration)
{
    for (juce::uint8 configurations : { 0, 1, 2, 3 })
    {
        UnitFixture f;
        f.device->numConfigurations = configurations;
        f.makeUnit (0, 0);
        EXPECT_EQ (f.unit->isInDFUMode(), configurations == 1) << (int) configurations;
    }
}

//==============================================================================
TEST (TyxXUInterface, NameFollowsTheModules)
{
    struct Case
    {
        juce::uint8 slot0, slot1;
        const char* name;
    };

    const Case cases[] = {
        { 1, 0, "Tyx-A1" },
        { 0, 4, "Tyx-L1" },
        { 2, 2, "Tyx-S2" },
        { 1, 4, "Tyx-AL" },
        { 3, 0, "Tyx-B1" },
        { 0, 0, "VornTyx" },
        { 6, 11, "Tyx-TT" },
        { 5, 5, "Tyx-T2" },
        { 1, 5, "Tyx-AT" },
        { 7, 9, "Tyx-CH" },
        { 8, 0, "VornTyx" },
        { 9, 12, "Tyx-H1" },
    };

    for (const auto& c : cases)
    {
        UnitFixture f (0x4830, c.slot0, c.slot1);
        EXPECT_EQ (f.unit->getName(), juce::String (c.name)) << "modules " << (int) c.slot0 << ", " << (int) c.slot1;
    }
}

TEST (TyxXUInterface, DescriptionAddsTheLocationInHex)
{
    UnitFixture f (0x4830, 1, 0);
    EXPECT_EQ (f.unit->getDescription(), "Tyx-A1  14a00000");

    f.device->locationId = 0x0000ab01;
    f.makeUnit (0, 0);
    EXPECT_EQ (f.unit->getDescription(), "VornTyx  ab01");
}

TEST (TyxXUInterface, DfuInterfaceIsTheFirstOfClassFE)
{
    struct Case
    {
        juce::Array<juce::uint8> classes;
        int expected;
    };

    const Case cases[] = { { { 1, 1, 0xFE, 0xFE }, 2 }, { { 0xFE }, 0 }, { { 1, 1, 1 }, -1 }, { {}, -1 } };

    for (const auto& c : cases)
    {
        UnitFixture f;
        f.device->interfaceClasses = c.classes;
        EXPECT_EQ (f.unit->getDFUInterfaceNumber(), c.expected) << "classes " << c.classes.size();
    }
}
