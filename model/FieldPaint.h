#pragma once

class FastWorld;
class TCanvas;

// Paints the field as the window's canvas shows it after the world's last
// step, without replaying the run: that step paints every cell in the colour
// it had before the step, then each agent's cell and the agent in agent order,
// then the cells that aggregated in it. A world fresh from its setup is
// painted as the setup leaves it: every cell black, then every agent.
// The canvas is the window's drawing image, of the panel's size.
// std::logic_error for a world that was stepped before the fast world took it
// over and has not stepped since: what its last step painted is unknown.
void PaintAfterLastStep(const FastWorld& world, TCanvas& canvas);
