/* SPDX-License-Identifier: MIT */
/* list_pictures: opens the camera in stored-picture mode, reads every stored picture (each frame
 * of a clip too) and prints its size and a checksum of its pixels. Exits 0 when every picture
 * was read. */
#include <quvira.h>

#include <stdio.h>
#include <stdlib.h>

static void PrintPicture(int number, int frame, const unsigned char *picture, int size) {
    unsigned long sum = 0;
    for (int i = 0; i < size; ++i)
        sum = (sum * 31u + picture[i]) & 0xFFFFFFFFu;
    printf("picture %d frame %d: %d bytes, checksum %08lx\n", number, frame, size, sum);
}

int main(void) {
    int status = 0, level = 0, count = 0, failures = 0;
    /* The largest picture is 640 x 480 pixels of 3 bytes; one buffer serves every picture. */
    unsigned char *picture = malloc(640 * 480 * 3);
    if (!picture)
        return 1;
    /* Init waits about two seconds for the camera. */
    if (!Quvira_Init() || !Quvira_Open(0) || !Quvira_DualMode(1, &status, &level) ||
        !Quvira_DSC_GetPicNum(&count)) {
        fprintf(stderr, "list_pictures: the camera is not ready\n");
        Quvira_Close();
        free(picture);
        return 1;
    }
    printf("status %d, level %d/10, %d stored pictures\n", status, level, count);
    for (int index = 0; index < count; ++index) {
        int size = 0, isClip = 0, frameReady = 0;
        if (!Quvira_DSC_GetPicInfo(index, &size, &isClip)) {
            ++failures;
            continue;
        }
        if (!isClip) {
            /* A still: one call delivers the finished picture. */
            if (Quvira_DSC_ReadImage(index, picture, &frameReady))
                PrintPicture(index + 1, 1, picture, size);
            else
                ++failures;
            continue;
        }
        /* A clip: each call delivers its next frame, until frameReady comes back 0. */
        int frame = 0;
        while (Quvira_DSC_ReadImage(index, picture, &frameReady) && frameReady)
            PrintPicture(index + 1, ++frame, picture, size);
        if (frame == 0 || frameReady)
            ++failures;
    }
    Quvira_Close();
    free(picture);
    return failures ? 1 : 0;
}
