// The world library: BSP worlds with their sectors, geometry, materials and meshes,
// model instances and sets, lights, the ties that place them in a world, intersection
// and picking queries, and the world stream.
//
// The library lives in engine modules of its own. WorldLibraryAttach registers them,
// once, after EngineInit and before EngineOpen; they open at EngineStart in the order of
// WorldModuleId below and close in reverse at EngineStop:
//
//   EngineInit(...);  WorldLibraryAttach();  EngineOpen(window);  EngineStart();
//   ...
//   EngineStop();  EngineClose();  EngineTerm();
//
// EngineTerm forgets every engine module; a new run attaches the library again, which
// puts its state back as it was at load (init -> attach -> ... -> term -> init -> attach
// behaves like the first run).
#pragma once

#include <cstdint>

// The library's engine plugins in registration (= opening) order; the world link (0x509)
// is registered last, by WorldLinkAttach (world_link.h).
enum WorldModuleId : uint32_t {
    ModuleIdMaterial = 0x501,
    ModuleIdMesh = 0x502,
    ModuleIdGeometry = 0x503,
    ModuleIdModel = 0x504,  // model instances and model sets
    ModuleIdLight = 0x505,
    ModuleIdCollision = 0x506,
    ModuleIdPicking = 0x50C,
    ModuleIdSector = 0x50A,
    ModuleIdWorld = 0x507,
    ModuleIdWorldStream = 0x50B,
    ModuleIdWorldLink = 0x509,
};

// Registers every module of the library, each even after one failed, then the world
// link (only when all of them succeeded). 1 on success, 0 when a registration failed or
// the device refused to prepare its object pipelines.
int32_t WorldLibraryAttach();

// Whether a module of the library is open (between EngineStart and EngineStop).
bool WorldModuleIsOpen(WorldModuleId id);
