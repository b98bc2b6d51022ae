// Device layer of libmerrow: owns the descriptor of the flash/torch driver.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Descriptor of "/dev/flash_torch"; -1 while no user holds the device.
extern int fbHandle;

int torch_flash_open_dev(void);
int torch_flash_close_dev(int descriptor);
int set_strobe_onoff(int descriptor, int value);
int set_strobe_torch_duty(int descriptor, int duty);
int set_strobe_flash_on(int descriptor, int value);
int get_strobe_flash_state(int descriptor);

#ifdef __cplusplus
}
#endif
