// Win32 stand-in: the USB host-controller and hub driver requests and their structures, written
// from the public documentation of the USB I/O controls. The structures use the 1-byte packing
// the platform gives them, so their sizes are the same on every build.
#pragma once

#include "platform/standin/types.h"

// These are control codes for device I/O control calls on a host-controller or hub handle, each
// paired with one of the packed structures below.
#define IOCTL_GET_HCD_DRIVERKEY_NAME 0x00220424
#define IOCTL_USB_GET_ROOT_HUB_NAME 0x00220408
#define IOCTL_USB_GET_NODE_INFORMATION 0x00220408
#define IOCTL_USB_GET_NODE_CONNECTION_INFORMATION 0x0022040C
#define IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION 0x00220410
#define IOCTL_USB_GET_NODE_CONNECTION_NAME 0x00220414
#define IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX 0x00220448

// In a descriptor request, the type goes in the high byte of SetupPacket.wValue and the index in
// the low byte: string descriptor 2 gives (0x03 << 8) | 2, which is 0x0302.
#define USB_DEVICE_DESCRIPTOR_TYPE 0x01
#define USB_CONFIGURATION_DESCRIPTOR_TYPE 0x02
#define USB_STRING_DESCRIPTOR_TYPE 0x03
#define USB_INTERFACE_DESCRIPTOR_TYPE 0x04
#define USB_ENDPOINT_DESCRIPTOR_TYPE 0x05

// NodeType chooses which member of the union in USB_NODE_INFORMATION holds data.
enum USB_HUB_NODE { UsbHub, UsbMIParent };

enum USB_CONNECTION_STATUS {
    NoDeviceConnected,
    DeviceConnected,
    DeviceFailedEnumeration,
    DeviceGeneralFailure,
    DeviceCausedOvercurrent,
    DeviceNotEnoughPower,
    DeviceNotEnoughBandwidth,
    DeviceHubNestedTooDeeply,
    DeviceInLegacyHub,
    DeviceEnumerating,
    DeviceReset,
};

// These values are stored in the one-byte Speed field of USB_NODE_CONNECTION_INFORMATION_EX, not
// as an enum.
enum USB_DEVICE_SPEED { UsbLowSpeed = 0, UsbFullSpeed, UsbHighSpeed, UsbSuperSpeed };

#pragma pack(push, 1)

// 18 bytes in the wire order of a USB device descriptor. The 16-bit fields are little-endian,
// which matches the platform, so they read directly.
struct USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
};
using PUSB_DEVICE_DESCRIPTOR = USB_DEVICE_DESCRIPTOR*;

// wTotalLength counts this descriptor together with every interface and endpoint descriptor that
// follows it.
struct USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    UCHAR MaxPower;
};
using PUSB_CONFIGURATION_DESCRIPTOR = USB_CONFIGURATION_DESCRIPTOR*;

struct USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
};
using PUSB_INTERFACE_DESCRIPTOR = USB_INTERFACE_DESCRIPTOR*;

struct USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    USHORT wMaxPacketSize;
    UCHAR bInterval;
};

// bLength includes the 2 header bytes, so the number of UTF-16 units is (bLength - 2) / 2; a
// bLength of 10 holds 4 units.
struct USB_STRING_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    WCHAR bString[1];
};
using PUSB_STRING_DESCRIPTOR = USB_STRING_DESCRIPTOR*;

// A configuration block is walked by reading this two-byte head, acting on bDescriptorType, and
// moving bLength bytes ahead.
struct USB_COMMON_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
};
using PUSB_COMMON_DESCRIPTOR = USB_COMMON_DESCRIPTOR*;

struct USB_HUB_DESCRIPTOR {
    UCHAR bDescriptorLength;
    UCHAR bDescriptorType;
    UCHAR bNumberOfPorts;
    USHORT wHubCharacteristics;
    UCHAR bPowerOnToPowerGood;
    UCHAR bHubControlCurrent;
    UCHAR bRemoveAndPowerMask[64];
};

struct USB_HUB_INFORMATION {
    USB_HUB_DESCRIPTOR HubDescriptor;
    BOOLEAN HubIsBusPowered;
};

struct USB_MI_PARENT_INFORMATION {
    ULONG NumberOfInterfaces;
};

// 76 bytes: a 4-byte enum plus the 72-byte hub member, which is the larger one in the union
// (71-byte descriptor plus one flag).
struct USB_NODE_INFORMATION {
    USB_HUB_NODE NodeType;
    union {
        USB_HUB_INFORMATION HubInformation;
        USB_MI_PARENT_INFORMATION MiParentInformation;
    } u;
};
using PUSB_NODE_INFORMATION = USB_NODE_INFORMATION*;

struct USB_PIPE_INFO {
    USB_ENDPOINT_DESCRIPTOR EndpointDescriptor;
    ULONG ScheduleOffset;
};

struct USB_NODE_CONNECTION_INFORMATION {
    ULONG ConnectionIndex;
    USB_DEVICE_DESCRIPTOR DeviceDescriptor;
    UCHAR CurrentConfigurationValue;
    BOOLEAN LowSpeed;
    BOOLEAN DeviceIsHub;
    USHORT DeviceAddress;
    ULONG NumberOfOpenPipes;
    USB_CONNECTION_STATUS ConnectionStatus;
    USB_PIPE_INFO PipeList[0];
};
using PUSB_NODE_CONNECTION_INFORMATION = USB_NODE_CONNECTION_INFORMATION*;

// The layout is the same as USB_NODE_CONNECTION_INFORMATION, with Speed in the place of LowSpeed,
// so both come to 35 bytes.
struct USB_NODE_CONNECTION_INFORMATION_EX {
    ULONG ConnectionIndex;
    USB_DEVICE_DESCRIPTOR DeviceDescriptor;
    UCHAR CurrentConfigurationValue;
    UCHAR Speed;
    BOOLEAN DeviceIsHub;
    USHORT DeviceAddress;
    ULONG NumberOfOpenPipes;
    USB_CONNECTION_STATUS ConnectionStatus;
    USB_PIPE_INFO PipeList[0];
};
using PUSB_NODE_CONNECTION_INFORMATION_EX = USB_NODE_CONNECTION_INFORMATION_EX*;

// The 12-byte header comes before Data, so a request for wLength bytes needs a buffer of 12 +
// wLength; a 9-byte configuration header needs 21.
struct USB_DESCRIPTOR_REQUEST {
    ULONG ConnectionIndex;
    struct {
        UCHAR bmRequest;
        UCHAR bRequest;
        USHORT wValue;
        USHORT wIndex;
        USHORT wLength;
    } SetupPacket;
    UCHAR Data[0];
};
using PUSB_DESCRIPTOR_REQUEST = USB_DESCRIPTOR_REQUEST*;

// ActualLength reports the size the whole structure with its name needs, so a first call with the
// 6-byte struct learns the size for a second call.
struct USB_HCD_DRIVERKEY_NAME {
    ULONG ActualLength;
    WCHAR DriverKeyName[1];
};
using PUSB_HCD_DRIVERKEY_NAME = USB_HCD_DRIVERKEY_NAME*;

struct USB_ROOT_HUB_NAME {
    ULONG ActualLength;
    WCHAR RootHubName[1];
};
using PUSB_ROOT_HUB_NAME = USB_ROOT_HUB_NAME*;

struct USB_NODE_CONNECTION_NAME {
    ULONG ConnectionIndex;
    ULONG ActualLength;
    WCHAR NodeName[1];
};
using PUSB_NODE_CONNECTION_NAME = USB_NODE_CONNECTION_NAME*;

#pragma pack(pop)

// These sums check the 1-byte packing: 4 + 18 + 1 + 1 + 1 + 2 + 4 + 4 gives 35 for each connection
// struct, and the zero-length PipeList and Data arrays add no bytes.
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(sizeof(USB_NODE_INFORMATION) == 76);
static_assert(sizeof(USB_PIPE_INFO) == 11);
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION_EX) == 35);
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION) == 35);
static_assert(sizeof(USB_DESCRIPTOR_REQUEST) == 12);
static_assert(sizeof(USB_HCD_DRIVERKEY_NAME) == 6);
static_assert(sizeof(USB_NODE_CONNECTION_NAME) == 10);
