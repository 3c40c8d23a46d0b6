#include "sysex/SysExDecode.h"

#include "firmware/ProductSettings.h"
#include "sysex/SysExMessages.h"

int unpackedLength (int packedLength)
{
    // Every group is a header and 1 to 7 bytes, so a packing never ends with a
    // lone header.
    if (packedLength < 0 || packedLength % 8 == 1)
        return -1;

    return packedLength - (packedLength + 7) / 8;
}

int Convert78 (unsigned char* dst, int dstCapacity, const unsigned char* src, int len)
{
    const int expected = unpackedLength (len);

    if (expected < 0 || expected > dstCapacity)
        return -1;

    int written = 0;

    for (int i = 0; i < len; i += 8)
    {
        const int groupSize = (len - i < 8 ? len - i : 8) - 1;
        const unsigned char header = src[i];

        // Bit 7, and the bits of positions this group does not have, are 0 in
        // every packing.
        const unsigned int allowedBits = (0x7Fu << (7 - groupSize)) & 0x7Fu;

        if ((header & ~allowedBits) != 0)
            return -1;

        for (int j = 0; j < groupSize; ++j)
        {
            const unsigned char b = src[i + 1 + j];

            if ((b & 0x80) != 0)
                return -1;

            dst[written++] = (unsigned char) (b | ((header & (0x40 >> j)) != 0 ? 0x80 : 0x00));
        }
    }

    return written;
}

bool readGroups5 (const unsigned char* src, uint32_t& value)
{
    for (int k = 0; k < 4; ++k)
        if ((src[k] & 0x80) != 0)
            return false;

    if (src[4] > 0x0F)
        return false;

    value = (uint32_t) src[0] | ((uint32_t) src[1] << 7) | ((uint32_t) src[2] << 14) | ((uint32_t) src[3] << 21)
            | ((uint32_t) src[4] << 28);
    return true;
}

bool readGroups2 (const unsigned char* src, int& value)
{
    if (((src[0] | src[1]) & 0x80) != 0)
        return false;

    value = src[0] | (src[1] << 7);
    return true;
}

ReplyDecoding decodeReply (const unsigned char* message, int size, int currentDeviceCode, const int* acceptedModelCodes,
                           int numAcceptedModelCodes)
{
    ReplyDecoding result;

    if (message == nullptr || size < 2 || message[0] != 0xF0)
        return result;

    // The message ends at its F7: a reply cut short must not have its closing
    // byte read as a status or a model code.
    for (int i = 1; i < size; ++i)
    {
        if (message[i] == 0xF7)
        {
            size = i;
            break;
        }
    }

    if (message[1] == ProductSettings::manufacturerId)
    {
        // Vendor status reply: byte 2 is not examined.
        if (size > 5 && message[3] == currentDeviceCode && message[4] == 0x00)
        {
            result.storeReplyStatus = true;
            result.replyStatus = message[5];
        }

        return result;
    }

    if (size > 6 && message[1] == 0x7E && message[3] == 0x06 && message[4] == 0x02)
    {
        // Identity reply: the outcome is settled over all codes before the
        // caller stores anything, so the status is stored once.
        result.identityReply = true;
        for (int i = 0; i < numAcceptedModelCodes; ++i)
        {
            if ((unsigned char) acceptedModelCodes[i] == message[6])
            {
                result.storeDeviceCode = true;
                result.deviceCode = acceptedModelCodes[i];
                result.storeReplyStatus = true;
                result.replyStatus = ReplyStatus::modelAccepted;
                return result;
            }
        }

        result.storeReplyStatus = true;
        result.replyStatus = ReplyStatus::modelNotAccepted;
    }

    return result;
}
