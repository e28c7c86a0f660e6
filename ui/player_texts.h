// The window's texts that the launcher's code writes (the QML holds its own labels): one place to
// read and to change them.
#pragma once

#include <string>
#include <string_view>

namespace texts {

inline constexpr std::string_view checking_version = "Verificando versión...";
inline constexpr std::string_view verifying_files = "Verificando integridad de archivos...";
inline constexpr std::string_view all_up_to_date = "Todo actualizado";
inline constexpr std::string_view checking_launcher_update = "Buscando actualización del launcher...";
inline constexpr std::string_view downloading_launcher_update = "Descargando actualización del launcher...";
inline constexpr std::string_view restarting_to_update = "Reiniciando para actualizar...";
inline constexpr std::string_view connection_error = "Error de conexión: ";  // then the cause

// "Descargando {name}"
inline std::string downloading(std::string_view name) { return "Descargando " + std::string(name); }
// "Instalando {name}..."
inline std::string installing(std::string_view name) { return "Instalando " + std::string(name) + "..."; }
// "Actualización completada — v{version}"
inline std::string update_completed(std::string_view version) {
    return "Actualización completada — v" + std::string(version);
}

}  // namespace texts
