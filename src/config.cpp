// Placeholder until the start-up step lands.
