#pragma once
class TAgents;

// Fills the registry with the 21 task types in the order the Task dialog lists them.
void RegisterAgents(TAgents& registry);
