// Writes tiny recordings for tests, one per behaviour.
#pragma once
