// The LED and the buzzer behind the microcontroller.
#pragma once

int Mini_led_switch_mid(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3);
int Mini_buzzer_switch_mid(unsigned char b0, unsigned char b1, unsigned char b2);
